// The Windows dialogs as they really run: build/windows-test's stridemark.exe
// under Wine 10 starts the real powershell.exe (PowerShell 7 with .NET's
// Windows Forms, tests/winforms/make-powershell.sh), whose windows are drawn
// on an Xvfb display and driven here with xdotool. Each outcome is read back
// through the program: the tool's answer, garmin_status, the fake Garmin's
// account (which takes only its own key, so a key saved with one character
// more or less fails the proof), and the exit status of setup and forget.
// tests/winforms/run.sh sets all this up; without it every test skips.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { execFile } from 'node:child_process';
import { describe, test } from 'node:test';
import { promisify } from 'node:util';

import { sdkClient } from '../../e2e/lib/client.mjs';
import { fakeControl, fakeUrl } from '../../e2e/lib/fake.mjs';
import { command, serverEnv } from '../../e2e/lib/server.mjs';

const run = promisify(execFile);
const skip = process.env.STRIDEMARK_WINFORMS !== '1' && 'needs tests/winforms/run.sh';

const KEY = 'winforms-Key_0123456789';
const CONNECTED = 'Garmin connected. The key is saved on this computer.';
const SETUP_CANCELED = 'Garmin setup canceled.';
const DISCONNECTED = 'Disconnected. The saved key was removed for both desktop plugins on this computer.';
const DISCONNECT_CANCELED = 'Garmin disconnect canceled.';

// A window takes a PowerShell start and .NET's first use of Windows Forms.
const WINDOW_S = 120;

// The id of the visible X window with exactly this title.
async function findWindow(title) {
  const { stdout } = await run('timeout', [
    String(WINDOW_S), 'xdotool', 'search', '--sync', '--onlyvisible', '--name', `^${title}$`,
  ]);
  const id = stdout.trim().split('\n')[0];
  await new Promise((r) => setTimeout(r, 1000)); // the Shown handler runs after mapping
  return id;
}

async function visibleWindows(title) {
  const r = await run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]).catch((e) => e);
  return (r.stdout ?? '').trim().split('\n').filter(Boolean);
}

// Sends xdotool words (key ..., type ...) to whatever has the focus: the
// window's own focus handling is under test, so nothing is focused here.
async function keys(...words) {
  await run('xdotool', words);
}

// Clicks at x, y inside the X window.
async function click(id, x, y) {
  await run('xdotool', ['mousemove', '--window', id, String(x), String(y), 'click', '1']);
}

async function gone(title) {
  for (let i = 0; i < 300; i++) {
    if ((await visibleWindows(title)).length === 0) return true;
    await new Promise((r) => setTimeout(r, 100));
  }
  return false;
}

async function session(t) {
  const { client, opts } = await sdkClient(t, serverEnv({ STRIDEMARK_GARMIN_BASE_URL: fakeUrl }));
  const call = (name, args = {}, extra = {}) =>
    client.callTool({ name, arguments: args }, undefined, { ...opts, timeout: 300_000, ...extra });
  const structured = async (name, args) => {
    const r = await call(name, args);
    assert.equal(r.isError, undefined, JSON.stringify(r));
    return r.structuredContent;
  };
  return { client, call, structured };
}

// Runs stridemark.exe MODE; resolves with its exit status.
function mode(name) {
  const c = command([name]);
  const child = spawn(c.command, c.args, {
    env: serverEnv({ STRIDEMARK_GARMIN_BASE_URL: fakeUrl }),
    stdio: ['ignore', 'ignore', 'ignore'],
  });
  return new Promise((resolve) => child.on('close', (code) => resolve(code)));
}

describe('the real windows under Wine', { skip }, () => {
  test('the key window: a typed key and Enter save exactly that key', async (t) => {
    await fakeControl('reset');
    await fakeControl(`account?activities=3&key=${KEY}&lastDate=2024-12-31&perDay=1`);
    const { call, structured } = await session(t);
    assert.equal((await structured('garmin_status')).key_saved, false);

    const pending = call('connect_garmin');
    const w = await findWindow('Connect Garmin');
    const { stdout: geometry } = await run('xdotool', ['getwindowgeometry', w]);
    t.diagnostic(`key window ${geometry.replace(/\s+/g, ' ').trim()}`);
    // The focus is in the text box: the keys go where the script put it.
    await keys('type', '--delay', '30', KEY);
    await keys('key', 'Return');
    assert.deepEqual((await pending).structuredContent, { message: CONNECTED });
    assert.ok(await gone('Connect Garmin'));
    assert.equal((await structured('garmin_status')).key_saved, true);
    // The saved key still proves itself with Garmin.
    const listed = await structured('list_activities', { start_date: '2024-12-01', end_date: '2024-12-31' });
    assert.equal(listed.activities.length, 3);
  });

  test('the Yes/No question: Enter answers No, Yes removes the key', async (t) => {
    const { call, structured } = await session(t);
    assert.equal((await structured('garmin_status')).key_saved, true, 'the previous test saves a key');

    let pending = call('disconnect_garmin');
    await findWindow('Disconnect Garmin');
    await keys('key', 'Return');
    assert.deepEqual((await pending).structuredContent, { message: DISCONNECT_CANCELED });
    assert.equal((await structured('garmin_status')).key_saved, true);

    pending = call('disconnect_garmin');
    await findWindow('Disconnect Garmin');
    await keys('key', '--delay', '200', 'Tab', 'Return');
    assert.deepEqual((await pending).structuredContent, { message: DISCONNECTED });
    assert.equal((await structured('garmin_status')).key_saved, false);
  });

  test('the key window: Escape cancels', async (t) => {
    const { call, structured } = await session(t);
    const pending = call('connect_garmin');
    await findWindow('Connect Garmin');
    await keys('type', '--delay', '30', 'not-saved');
    await keys('key', 'Escape');
    assert.deepEqual((await pending).structuredContent, { message: SETUP_CANCELED });
    assert.equal((await structured('garmin_status')).key_saved, false);
  });

  test('setup and forget: a message box closed with Enter, exit statuses 0 and 1', async () => {
    await fakeControl('reset');
    await fakeControl(`account?activities=3&key=${KEY}&lastDate=2024-12-31&perDay=1`);
    // setup with a key Garmin refuses: the failure in a message box, status 1.
    let exited = mode('setup');
    await findWindow('Connect Garmin');
    await keys('type', '--delay', '30', `${KEY}x`);
    await keys('key', 'Return');
    await findWindow('Stridemark');
    await keys('key', 'Return');
    assert.equal(await exited, 1);
    // setup with the right key: status 0.
    exited = mode('setup');
    await findWindow('Connect Garmin');
    await keys('type', '--delay', '30', KEY);
    await keys('key', 'Return');
    await findWindow('Stridemark');
    await keys('key', 'Return');
    assert.equal(await exited, 0);
    // forget, No by Enter: status 0.
    exited = mode('forget');
    await findWindow('Disconnect Garmin');
    await keys('key', 'Return');
    await findWindow('Stridemark');
    await keys('key', 'Return');
    assert.equal(await exited, 0);
  });

  test('cancelling the tool call closes the key window and leaves no powershell.exe', async (t) => {
    const { call } = await session(t);
    const controller = new AbortController();
    const pending = call('connect_garmin', {}, { signal: controller.signal }).catch((e) => e);
    await findWindow('Connect Garmin');
    controller.abort('the user stopped the call');
    await pending;
    assert.ok(await gone('Connect Garmin'), 'the key window is still open');
    // No PowerShell left in the prefix's processes.
    let left = '';
    for (let i = 0; i < 100; i++) {
      const { stdout } = await run('ps', ['-eo', 'cmd']);
      left = stdout.split('\n').filter((l) => /\\powershell\.exe/i.test(l) && l.includes('Connect Garmin')).join('\n');
      if (!left) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(left, '');
  });
});
