// A user's whole journey: connect, query activities from a local stand-in
// for Garmin, disconnect. On Linux the key is typed into the real key window
// under Xvfb, with a private keyring (STRIDEMARK_E2E_DESKTOP=1); under Wine a
// stand-in powershell.exe answers the dialogs and Wine's credential store
// keeps the key (STRIDEMARK_E2E_STANDIN=1). e2e/run.sh sets up either, and
// the fake Garmin server.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { SERVER_INFO } from '../lib/catalogue.mjs';
import { sdkClient } from '../lib/client.mjs';
import { fakeControl, fakeUrl } from '../lib/fake.mjs';
import { findWindow, keys, windowGone } from '../lib/desktop.mjs';
import { serverEnv, session, underWine } from '../lib/server.mjs';

const desktop = !underWine && process.env.STRIDEMARK_E2E_DESKTOP === '1';
const standin = underWine && process.env.STRIDEMARK_E2E_STANDIN === '1';
const skip = !desktop && 'needs the Linux lane of e2e/run.sh (Xvfb, keyring, fake Garmin)';
const skipWine = !standin && 'needs the Wine lane of e2e/run.sh (stand-in powershell.exe, fake Garmin)';

const KEY = 'e2e-Key_0123456789';

// A session with the MCP client, pointed at the fake Garmin; extra goes into
// the server's environment. close() also checks that stderr stayed empty.
async function connect(t, extra = {}) {
  const { client, opts, stderr } = await sdkClient(t, serverEnv({ STRIDEMARK_GARMIN_BASE_URL: fakeUrl, ...extra }));
  const call = (name, args = {}) => client.callTool({ name, arguments: args }, undefined, opts);
  const structured = async (name, args) => {
    const r = await call(name, args);
    assert.equal(r.isError, undefined, JSON.stringify(r));
    return r.structuredContent;
  };
  const close = async () => {
    await client.close();
    assert.equal(stderr(), '');
  };
  return { call, structured, close };
}

async function setUpAccount() {
  assert.ok(fakeUrl, 'the lane must provide the fake Garmin');
  await fakeControl('reset');
  await fakeControl(`account?activities=25&key=${KEY}&lastDate=2024-12-31&perDay=2`);
}

// Paging and totals over the fake account's 25 activities, all in December 2024.
async function queries(structured) {
  const range = { start_date: '2024-12-01', end_date: '2024-12-31' };
  const first = await structured('list_activities', { ...range, limit: 5 });
  assert.equal(first.source, 'Garmin Connect');
  assert.equal(first.activities.length, 5);
  assert.equal(first.next_offset, 5);
  const last = await structured('list_activities', { ...range, offset: 20, limit: 10 });
  assert.equal(last.activities.length, 5);
  assert.equal(last.next_offset, undefined);
  const totals = await structured('activity_summary', range);
  assert.equal(totals.count, 25);
  assert.equal(totals.source, 'Garmin Connect');
  assert.equal(totals.start_date, '2024-12-01');
  assert.equal(totals.sport, undefined);

  // Every request to Garmin names the program with the version it announces.
  const seen = await fakeControl('requests');
  assert.ok(seen.length > 0);
  for (const q of seen) {
    const agents = q.headers.filter(([name]) => name.toLowerCase() === 'user-agent').map(([, v]) => v);
    assert.deepEqual(agents, [`Stridemark/${SERVER_INFO.version}`], q.path);
  }
}

describe('desktop journey', () => {
  test('connect, query, disconnect', { skip }, async (t) => {
    assert.ok(process.env.DISPLAY, 'the lane must provide DISPLAY');
    await setUpAccount();

    const { call, structured, close } = await connect(t);
    assert.equal((await structured('garmin_status')).key_saved, false);

    // Escape in the key window is a cancel, reported as a success.
    let pending = call('connect_garmin');
    await keys(await findWindow('Connect Garmin'), 'key', 'Escape');
    assert.deepEqual((await pending).structuredContent, { message: 'Garmin setup canceled.' });

    pending = call('connect_garmin');
    const w = await findWindow('Connect Garmin');
    await keys(w, 'type', '--delay', '20', KEY);
    await keys(w, 'key', '--delay', '100', 'Tab', 'Tab', 'Return');
    assert.deepEqual((await pending).structuredContent, {
      message: 'Garmin connected. The key is saved on this computer.',
    });
    assert.equal((await structured('garmin_status')).key_saved, true);

    await queries(structured);

    // The confirmation defaults to No; Tab reaches Yes.
    pending = call('disconnect_garmin');
    await keys(await findWindow('Disconnect Garmin'), 'key', '--delay', '100', 'Tab', 'Return');
    assert.deepEqual((await pending).structuredContent, {
      message: 'Disconnected. The saved key was removed for both desktop plugins on this computer.',
    });
    assert.equal((await structured('garmin_status')).key_saved, false);

    await close();
  });

  test('closing stdin while the key window is open closes it and ends cleanly', { skip }, async (t) => {
    const s = session(t, { env: serverEnv({ STRIDEMARK_GARMIN_BASE_URL: fakeUrl }) });
    await s.initialize('2025-06-18');
    await s.send({ jsonrpc: '2.0', id: 5, method: 'tools/call', params: { name: 'connect_garmin', arguments: {} } });
    await findWindow('Connect Garmin');
    const end = await s.end();
    assert.deepEqual(end, { code: 0, signal: null, stderr: '', rest: [] });
    assert.ok(await windowGone('Connect Garmin'), 'the key window is still open');
  });
});

// The stand-in prints STRIDEMARK_STANDIN_OUTPUT as the dialog's answer, which
// is fixed per server process: each answer gets its own session. The key
// saved by one process is seen and removed by the next.
describe('journey under Wine', () => {
  test('connect, query, disconnect', { skip: skipWine }, async (t) => {
    await setUpAccount();
    const answering = (output) => connect(t, { STRIDEMARK_STANDIN_OUTPUT: output });

    let s = await answering('cancel');
    assert.equal((await s.structured('garmin_status')).key_saved, false);
    assert.deepEqual(await s.structured('connect_garmin'), { message: 'Garmin setup canceled.' });
    await s.close();

    s = await answering(`key:${KEY}`);
    assert.deepEqual(await s.structured('connect_garmin'), {
      message: 'Garmin connected. The key is saved on this computer.',
    });
    await s.close();

    s = await answering('No');
    assert.equal((await s.structured('garmin_status')).key_saved, true);
    await queries(s.structured);
    assert.deepEqual(await s.structured('disconnect_garmin'), { message: 'Garmin disconnect canceled.' });
    await s.close();

    s = await answering('Yes');
    assert.deepEqual(await s.structured('disconnect_garmin'), {
      message: 'Disconnected. The saved key was removed for both desktop plugins on this computer.',
    });
    assert.equal((await s.structured('garmin_status')).key_saved, false);
    await s.close();
  });
});
