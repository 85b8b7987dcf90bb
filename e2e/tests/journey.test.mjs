// A user's whole journey on the Linux desktop: connect with a key typed into
// the real key window, query activities from a local stand-in for Garmin,
// disconnect through the confirmation. Needs a display (Xvfb), a private
// keyring and the fake Garmin server; e2e/run.sh provides all three and sets
// STRIDEMARK_E2E_DESKTOP=1.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { describe, test } from 'node:test';
import { promisify } from 'node:util';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

import { command, serverEnv, session, WAIT_MS } from '../lib/server.mjs';

const run = promisify(execFile);
const fake = process.env.STRIDEMARK_FAKE_GARMIN_URL;
const desktop = process.env.STRIDEMARK_E2E_DESKTOP === '1';
const skip = !desktop && 'needs the desktop lane of e2e/run.sh (Xvfb, keyring, fake Garmin)';

const KEY = 'e2e-Key_0123456789';

async function fakeControl(what) {
  const res = await fetch(`${fake}/_fake/${what}`);
  assert.equal(res.status, 200, `fake Garmin ${what}`);
}

// The id of the visible window with this exact title, waiting for it to map.
async function findWindow(title) {
  const { stdout } = await run('timeout', [
    '20', 'xdotool', 'search', '--sync', '--onlyvisible', '--name', `^${title}$`,
  ]);
  const id = stdout.trim().split('\n')[0];
  await new Promise((r) => setTimeout(r, 300)); // let GTK finish mapping before keys arrive
  return id;
}

async function windowGone(title) {
  for (let i = 0; i < 100; i++) {
    const r = await run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]).catch((e) => e);
    if ((r.stdout ?? '').trim() === '') return true;
    await new Promise((res) => setTimeout(res, 100));
  }
  return false;
}

async function keys(id, ...words) {
  await run('xdotool', ['windowfocus', '--sync', id, ...words]);
}

describe('desktop journey', () => {
  test('connect, query, disconnect', { skip }, async (t) => {
    assert.ok(fake && process.env.DISPLAY, 'the lane must provide DISPLAY and the fake Garmin');
    await fakeControl('reset');
    await fakeControl(`account?activities=25&key=${KEY}&lastDate=2024-12-31&perDay=2`);

    const c = command();
    const transport = new StdioClientTransport({
      command: c.command,
      args: c.args,
      env: serverEnv({ STRIDEMARK_GARMIN_BASE_URL: fake }),
      stderr: 'pipe',
    });
    let stderr = '';
    transport.stderr.on('data', (chunk) => (stderr += chunk));
    const client = new Client({ name: 'stridemark-e2e', version: '1.0.0' });
    t.after(() => client.close());
    const opts = { timeout: WAIT_MS };
    await client.connect(transport, opts);
    const call = (name, args = {}) => client.callTool({ name, arguments: args }, undefined, opts);
    const structured = async (name, args) => {
      const r = await call(name, args);
      assert.equal(r.isError, undefined, JSON.stringify(r));
      return r.structuredContent;
    };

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

    // The confirmation defaults to No; Tab reaches Yes.
    pending = call('disconnect_garmin');
    await keys(await findWindow('Disconnect Garmin'), 'key', '--delay', '100', 'Tab', 'Return');
    assert.deepEqual((await pending).structuredContent, {
      message: 'Disconnected. The saved key was removed for both desktop plugins on this computer.',
    });
    assert.equal((await structured('garmin_status')).key_saved, false);

    await client.close();
    assert.equal(stderr, '');
  });

  test('closing stdin while the key window is open closes it and ends cleanly', { skip }, async (t) => {
    const s = session(t, { env: serverEnv({ STRIDEMARK_GARMIN_BASE_URL: fake }) });
    await s.initialize('2025-06-18');
    await s.send({ jsonrpc: '2.0', id: 5, method: 'tools/call', params: { name: 'connect_garmin', arguments: {} } });
    await findWindow('Connect Garmin');
    const end = await s.end();
    assert.deepEqual(end, { code: 0, signal: null, stderr: '', rest: [] });
    assert.ok(await windowGone('Connect Garmin'), 'the key window is still open');
  });
});
