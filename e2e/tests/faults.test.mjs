// The whole program under load and under Garmin's faults, with a key saved in
// the real credential store, and the key's path through it: the key must
// never show on stdout or stderr, in a child's command line or environment,
// or in the lock file.
//
// Needs e2e/run.sh's lanes: on Linux a private keyring, the fake Garmin and
// Xvfb (STRIDEMARK_E2E_DESKTOP=1); under Wine the fake Garmin and the
// stand-in powershell.exe (STRIDEMARK_E2E_STANDIN=1).

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { fakeControl, fakeUrl } from '../lib/fake.mjs';
import { findWindow, keys } from '../lib/desktop.mjs';
import { RawSession, serverEnv, session, underWine } from '../lib/server.mjs';

const run = promisify(execFile);
const desktop = !underWine && process.env.STRIDEMARK_E2E_DESKTOP === '1';
const standin = underWine && process.env.STRIDEMARK_E2E_STANDIN === '1';
const skip = !desktop && !standin && 'needs a lane of e2e/run.sh (fake Garmin, credential store)';

const KEY = 'faults-Key_9f3c2a71d5';
const SERVICE = 'Stridemark Desktop';
const USER = 'personal-api-key';

// The fake account: 300 activities, three a day, the newest on 2024-12-31.
// Activity i (0 = newest) is number 9000000300 - i and its name says so.
const ACTIVITIES = 300;
const RANGE = { start_date: '2024-09-01', end_date: '2024-12-31' };

// No queued answers, nothing recorded, and the account above.
async function resetFake() {
  await fakeControl('reset');
  await fakeControl(`account?activities=${ACTIVITIES}&key=${KEY}&lastDate=2024-12-31&perDay=3`);
}

function enqueue(answer) {
  return fakeControl(`enqueue?${new URLSearchParams(answer)}`);
}

// A raw session pointed at the fake Garmin, with a helper for tool calls;
// killed when the test ends, or by the caller when there is no test.
function garminSession(t, extra = {}) {
  const options = { env: serverEnv({ STRIDEMARK_GARMIN_BASE_URL: fakeUrl, ...extra }) };
  const s = t ? session(t, options) : new RawSession(options);
  s.call = async (name, args = {}) => {
    const res = await s.request('tools/call', { name, arguments: args });
    assert.ok(res.result, JSON.stringify(res));
    return res.result;
  };
  return s;
}

// Everything the session wrote, as the raw bytes decoded.
function allOutput(s, end) {
  return [...s.seen, ...end.rest].join('\n');
}

// Keeps every output line, also those the test already took.
function recording(s) {
  s.seen = [];
  const next = s.nextLine.bind(s);
  s.nextLine = async (ms) => {
    const line = await next(ms);
    s.seen.push(line);
    return line;
  };
  return s;
}

async function endsCleanly(s) {
  const end = await s.end();
  assert.deepEqual(end, { code: 0, signal: null, stderr: '', rest: [] });
  return end;
}

// Saves KEY in the store the server uses: under Wine through connect_garmin
// with the stand-in's answer, on Linux as another program would.
async function saveKey() {
  if (underWine) {
    const s = garminSession(null, { STRIDEMARK_STANDIN_OUTPUT: `key:${KEY}` });
    try {
      await s.initialize();
      assert.deepEqual((await s.call('connect_garmin')).structuredContent, {
        message: 'Garmin connected. The key is saved on this computer.',
      });
      await endsCleanly(s);
    } finally {
      s.kill();
    }
    return;
  }
  const child = execFile('secret-tool', ['store', '--label=Stridemark test', 'service', SERVICE, 'username', USER]);
  child.stdin.end(KEY);
  await new Promise((resolve, reject) => child.on('close', (code) => (code === 0 ? resolve() : reject(new Error(`secret-tool ${code}`)))));
}

async function removeKey() {
  if (underWine) {
    const s = garminSession(null, { STRIDEMARK_STANDIN_OUTPUT: 'Yes' });
    try {
      await s.initialize();
      await s.call('disconnect_garmin');
      await s.end();
    } finally {
      s.kill();
    }
    return;
  }
  await run('secret-tool', ['clear', 'service', SERVICE, 'username', USER]).catch(() => {});
}

// A Linux path as Wine's programs see it.
const windowsPath = (p) => `Z:${p.replaceAll('/', '\\')}`;

const activityNumber = (a) => Number(/#(\d+)/.exec(a.name)[1]);

// Peak and current resident memory (KiB) and open descriptors of a Linux process.
function processFigures(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(status)[1]);
  return { peakKiB: kib('VmHWM'), rssKiB: kib('VmRSS'), fds: fs.readdirSync(`/proc/${pid}/fd`).length };
}

describe('with a saved key', { skip }, () => {
  before(async () => {
    await resetFake();
    await saveKey();
  });
  after(() => removeKey());

  test('200 concurrent calls each get their own answer, in bounded memory', async (t) => {
    await resetFake();
    const s = garminSession(t);
    await s.initialize();
    const calls = [];
    for (let i = 0; i < 200; i++) {
      const id = 1000 + i;
      if (i % 10 === 9) {
        calls.push({ id, name: 'activity_summary', args: RANGE });
      } else {
        const offset = (i * 37) % 290;
        const limit = 1 + (i % 50);
        calls.push({ id, name: 'list_activities', args: { ...RANGE, offset, limit } });
      }
    }
    // All at once, in one write, so the server has them all before the first answer.
    await s.send(calls.map((c) => JSON.stringify({
      jsonrpc: '2.0', id: c.id, method: 'tools/call', params: { name: c.name, arguments: c.args },
    }) + '\n').join(''));
    const answers = new Map();
    while (answers.size < calls.length) {
      const m = await s.next();
      assert.ok(!answers.has(m.id), `answered twice: ${m.id}`);
      answers.set(m.id, m);
    }
    for (const c of calls) {
      const r = answers.get(c.id).result;
      assert.equal(r.isError, undefined, `${c.id}: ${JSON.stringify(r)}`);
      const out = r.structuredContent;
      if (c.name === 'activity_summary') {
        assert.equal(out.count, ACTIVITIES, `${c.id}`);
        continue;
      }
      const want = [];
      for (let k = 0; k < c.args.limit && c.args.offset + k < ACTIVITIES; k++) {
        want.push(9000000000 + ACTIVITIES - c.args.offset - k);
      }
      assert.deepEqual(out.activities.map(activityNumber), want, `${c.id} ${JSON.stringify(c.args)}`);
    }
    // Sequential calls would share one connection.
    const stats = await fakeControl('stats');
    assert.ok(stats.garminConnections > 1, `the calls did not overlap: ${JSON.stringify(stats)}`);

    if (!underWine) {
      // A thread and a connection per running call, all gone afterwards; the
      // bound is over twice what this machine measures (35-40 MiB peak).
      const figures = processFigures(s.child.pid);
      t.diagnostic(`server after the calls: ${JSON.stringify(figures)}`);
      assert.ok(figures.peakKiB < 96 * 1024, JSON.stringify(figures));
      assert.ok(figures.fds < 32, JSON.stringify(figures));
    }
    await endsCleanly(s);
  });

  test('Garmin failing at each stage gives its sentence and the session goes on', async (t) => {
    await resetFake();
    const token = '/personalapitoken-service/';
    const search = '/activitylist-service/';
    const cases = [
      [{ path: token, drop: 'head' }, 'Could not reach Garmin. Check your connection and try again.'],
      // libcurl retries once when a kept-alive connection closes unanswered.
      [{ path: search, drop: 'head', repeat: 2 }, 'Could not reach Garmin. Check your connection and try again.'],
      [{ path: search, drop: 'body', dropAfter: 10, activities: 3 }, 'Could not read the full Garmin response.'],
      [{ path: token, status: 401 }, 'Garmin rejected the credential. Use connect_garmin to save a current Personal API key.'],
      [{ path: search, status: 429 }, "Garmin's request limit was reached. Try again later."],
      [{ path: search, status: 503, body: 'down' }, 'Garmin returned HTTP 503.'],
      [{ path: token, body: '{"access_token":1}' }, 'Garmin returned an unexpected token response.'],
      [{ path: search, body: '{"activities":[]}' }, 'Garmin returned an unexpected activity list.'],
      [{ path: search, location: `${fakeUrl}/elsewhere`, status: 302 }, 'Garmin returned HTTP 302.'],
    ];
    // Dropped bodies are reported by Wine's WinHTTP as a clean end (real
    // Windows does not); the unit tests under Wine skip them for that too.
    const served = underWine ? cases.filter(([a]) => a.drop !== 'body') : cases;
    const s = garminSession(t);
    await s.initialize();
    for (const [answer, text] of served) {
      await resetFake();
      await enqueue(answer);
      const r = await s.call('list_activities', { ...RANGE, limit: 3 });
      assert.deepEqual(r, { content: [{ type: 'text', text }], isError: true }, JSON.stringify(answer));
    }
    // The next call is served normally.
    const ok = await s.call('list_activities', { ...RANGE, limit: 3 });
    assert.deepEqual(ok.structuredContent.activities.map(activityNumber), [9000000300, 9000000299, 9000000298]);
    await endsCleanly(s);
  });

  test('an endless body is cut at the size limit', async (t) => {
    await resetFake();
    await enqueue({ path: '/activitylist-service/', endless: 1 });
    const s = garminSession(t);
    await s.initialize();
    const r = await s.call('list_activities', { ...RANGE, limit: 3 });
    assert.deepEqual(r, { content: [{ type: 'text', text: 'Could not read the full Garmin response.' }], isError: true });
    await endsCleanly(s);
  });

  test('Garmin refusing connections is "Could not reach Garmin"', async (t) => {
    // A port that was free a moment ago: nothing listens on it.
    const port = await new Promise((resolve) => {
      const srv = net.createServer().listen(0, '127.0.0.1', () => {
        const p = srv.address().port;
        srv.close(() => resolve(p));
      });
    });
    const s = garminSession(t, { STRIDEMARK_GARMIN_BASE_URL: `http://127.0.0.1:${port}` });
    await s.initialize();
    const r = await s.call('activity_summary', RANGE);
    assert.deepEqual(r, {
      content: [{ type: 'text', text: 'Could not reach Garmin. Check your connection and try again.' }],
      isError: true,
    });
    await endsCleanly(s);
  });

  test('closing stdin while Garmin requests are in flight ends at once with nothing more written', async (t) => {
    await resetFake();
    // Far past the request time limit: only cancellation ends these early.
    await enqueue({ path: '/activitylist-service/', headDelay: 120000, repeat: 3 });
    const s = garminSession(t);
    await s.initialize();
    for (const id of [1, 2, 3]) {
      await s.send({ jsonrpc: '2.0', id, method: 'tools/call', params: { name: 'list_activities', arguments: RANGE } });
    }
    for (let i = 0; ; i++) {
      const stats = await fakeControl('stats');
      if (stats.inFlight === 3) break;
      assert.ok(i < 600, `the searches never all started: ${JSON.stringify(stats)}`);
      await new Promise((r) => setTimeout(r, 50));
    }
    const end = await s.end(15000);
    assert.deepEqual(end, { code: 0, signal: null, stderr: '', rest: [] });
    // The connections closed unanswered (the fake may see it a moment later).
    for (let i = 0; ; i++) {
      const searches = (await fakeControl('requests')).filter((r) => r.path.startsWith('/activitylist-service/'));
      assert.equal(searches.length, 3);
      if (searches.every((r) => r.aborted && !r.answered)) break;
      assert.ok(i < 200, JSON.stringify(searches));
      await new Promise((r) => setTimeout(r, 50));
    }
  });
});

describe('end of input while a dialog is open', () => {
  // The Linux counterpart is in journey.test.mjs (the real window closes).
  test('the stand-in dialog is ended with the server (Wine)', { skip: !standin && 'needs the Wine lane' }, async (t) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'stridemark-record-'));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const record = path.join(dir, 'record.bin');
    const s = garminSession(t, { STRIDEMARK_STANDIN_WAIT: '1', STRIDEMARK_STANDIN_RECORD: windowsPath(record) });
    await s.initialize();
    await s.send({ jsonrpc: '2.0', id: 70, method: 'tools/call', params: { name: 'connect_garmin', arguments: {} } });
    for (let i = 0; !fs.existsSync(record); i++) {
      assert.ok(i < 600, 'the dialog never started');
      await new Promise((r) => setTimeout(r, 50));
    }
    // Only this prefix's PowerShell counts: another suite on the machine may
    // have one of its own.
    const prefix = process.env.WINEPREFIX;
    const ours = (pid) => {
      if (!prefix) return true;
      try {
        return fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`WINEPREFIX=${prefix}`);
      } catch {
        return false; // gone meanwhile
      }
    };
    const running = async () =>
      (await run('ps', ['-eo', 'pid=,args='])).stdout
        .split('\n')
        .some((line) => /powershell\.exe/i.test(line) && ours(line.trim().split(/\s+/)[0]));
    assert.ok(await running(), 'the dialog process is not seen');
    const end = await s.end();
    assert.deepEqual(end, { code: 0, signal: null, stderr: '', rest: [] });
    for (let i = 0; await running(); i++) {
      assert.ok(i < 200, 'powershell.exe still runs');
      await new Promise((r) => setTimeout(r, 50));
    }
  });
});

describe('an unusable settings folder', () => {
  test('connect fails before its window, disconnect after the confirmation', { skip: !desktop && 'needs the Linux lane' }, async (t) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'stridemark-config-'));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    fs.writeFileSync(path.join(dir, 'Tovarine'), 'a file where the folder belongs');
    const s = garminSession(t, { XDG_CONFIG_HOME: dir });
    await s.initialize();
    const text = 'Could not coordinate the local Garmin credential. Check access to the user settings folder and try again.';
    const failed = { content: [{ type: 'text', text }], isError: true };
    assert.deepEqual(await s.call('connect_garmin'), failed);

    await s.send({ jsonrpc: '2.0', id: 60, method: 'tools/call', params: { name: 'disconnect_garmin', arguments: {} } });
    await keys(await findWindow('Disconnect Garmin'), 'key', '--delay', '100', 'Tab', 'Return');
    assert.deepEqual((await s.next()).result, failed);
    await endsCleanly(s);
  });
});

// The lock file the server's gate uses.
function lockFile() {
  if (!underWine) {
    const config = process.env.XDG_CONFIG_HOME || path.join(os.homedir(), '.config');
    return path.join(config, 'Tovarine', 'Stridemark', 'credential.lock');
  }
  const users = path.join(process.env.WINEPREFIX, 'drive_c', 'users');
  for (const user of fs.readdirSync(users)) {
    const f = path.join(users, user, 'AppData', 'Roaming', 'Tovarine', 'Stridemark', 'credential.lock');
    if (fs.existsSync(f)) return f;
  }
  assert.fail('no lock file under the Wine prefix');
}

// The answers that carry the key back in Garmin's error bodies and headers.
const ECHOES = [
  { path: '/personalapitoken-service/', status: 401, body: `{"message":"ApiKey ${KEY} is not valid"}` },
  { path: '/personalapitoken-service/', status: 500, body: KEY },
  { path: '/personalapitoken-service/', body: `{"token":"${KEY}"}` },
  { path: '/personalapitoken-service/', body: KEY, drop: 'body', dropAfter: 4 },
  { path: '/activitylist-service/', body: `["${KEY}"]` },
  { path: '/activitylist-service/', status: 400, body: KEY, setCookie: `key=${KEY}` },
];

async function echoesStayHidden(s) {
  for (const answer of ECHOES) {
    await enqueue(answer);
    const r = await s.call('list_activities', { ...RANGE, limit: 3 });
    assert.equal(r.isError, true, JSON.stringify(r));
    assert.ok(!JSON.stringify(r).includes(KEY), JSON.stringify(r));
  }
}

function assertNoKey(what, text) {
  assert.ok(!text.includes(KEY), `the key shows in ${what}`);
}

describe('the key\'s path', () => {
  test('typed into the key window, never seen again (Linux)', { skip: !desktop && 'needs the Linux lane' }, async (t) => {
    await resetFake();
    t.after(() => removeKey());
    const s = recording(garminSession(t));
    await s.initialize();

    // The key window: type the key, look at the child, then submit.
    await s.send({ jsonrpc: '2.0', id: 50, method: 'tools/call', params: { name: 'connect_garmin', arguments: {} } });
    const win = await findWindow('Connect Garmin');
    await keys(win, 'type', '--delay', '20', KEY);
    assertChildrenClean(s.child.pid);
    await keys(win, 'key', '--delay', '100', 'Tab', 'Tab', 'Return');
    assert.deepEqual((await s.next()).result.structuredContent, {
      message: 'Garmin connected. The key is saved on this computer.',
    });

    await echoesStayHidden(s);

    // The confirmation window, answered No.
    await s.send({ jsonrpc: '2.0', id: 51, method: 'tools/call', params: { name: 'disconnect_garmin', arguments: {} } });
    const confirm = await findWindow('Disconnect Garmin');
    assertChildrenClean(s.child.pid);
    await keys(confirm, 'key', 'Escape');
    assert.deepEqual((await s.next()).result.structuredContent, { message: 'Garmin disconnect canceled.' });

    const end = await endsCleanly(s);
    assertNoKey('stdout', allOutput(s, end));
    assertNoKey('the lock file', fs.readFileSync(lockFile()).toString('latin1'));
  });

  test('kept by Windows, never seen again (Wine)', { skip: !standin && 'needs the Wine lane' }, async (t) => {
    await resetFake();
    t.after(() => removeKey());
    // The stand-in answers with the key here, so its own environment holds
    // it by the test's doing: only this session's output is checked.
    const first = recording(garminSession(t, { STRIDEMARK_STANDIN_OUTPUT: `key:${KEY}` }));
    await first.initialize();
    assert.deepEqual((await first.call('connect_garmin')).structuredContent, {
      message: 'Garmin connected. The key is saved on this computer.',
    });
    assertNoKey('stdout', allOutput(first, await endsCleanly(first)));

    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'stridemark-record-'));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const record = path.join(dir, 'record.bin');
    const s = recording(garminSession(t, {
      STRIDEMARK_STANDIN_OUTPUT: 'No',
      STRIDEMARK_STANDIN_RECORD: windowsPath(record),
    }));
    await s.initialize();
    assert.equal((await s.call('garmin_status')).structuredContent.key_saved, true);
    await echoesStayHidden(s);
    assert.deepEqual((await s.call('disconnect_garmin')).structuredContent, { message: 'Garmin disconnect canceled.' });
    const end = await endsCleanly(s);
    assertNoKey('stdout', allOutput(s, end));
    // Command line and environment of the confirmation's powershell.exe.
    assertNoKey('the dialog\'s command line or environment', fs.readFileSync(record).toString('utf8'));
    assertNoKey('the lock file', fs.readFileSync(lockFile()).toString('latin1'));
  });
});

// The server's children (the dialog) carry nothing of the key. Each thread
// lists the children it started.
function assertChildrenClean(pid) {
  const children = fs.readdirSync(`/proc/${pid}/task`).flatMap((task) =>
    fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim().split(/\s+/).filter(Boolean));
  assert.ok(children.length > 0, 'no dialog process');
  for (const child of children) {
    assertNoKey(`the command line of ${child}`, fs.readFileSync(`/proc/${child}/cmdline`, 'latin1'));
    assertNoKey(`the environment of ${child}`, fs.readFileSync(`/proc/${child}/environ`, 'latin1'));
  }
}
