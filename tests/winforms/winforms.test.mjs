// The Windows dialogs as they really run: build/windows-test's stridemark.exe
// under Wine 10 starts the real powershell.exe (PowerShell 7 with .NET's
// Windows Forms, tests/winforms/make-powershell.sh), whose windows are drawn
// on an Xvfb display and driven here with xdotool. Each outcome is read back
// through the program: the tool's answer, garmin_status, the fake Garmin's
// account (which takes only its own key, so a key saved with one character
// more or less fails the proof), and the exit status of setup and forget.
// What the windows show is read from the windows themselves:
// window_probe.exe (beside stridemark.exe) asks each control for its text as
// a program on Windows would, and tells Wine's order of the windows, the
// top-most ones and the focus; xwininfo tells the order in which the
// display stacks them.
// tests/winforms/run.sh sets all this up; without it every test skips.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import { promisify } from 'node:util';

import { sdkClient } from '../../e2e/lib/client.mjs';
import { walkJourney } from '../../hosts/lib/journey.mjs';
import { windowsVersions } from '../../hosts/lib/windows.mjs';
import { fakeControl, fakeUrl } from '../../e2e/lib/fake.mjs';
import { command, serverEnv } from '../../e2e/lib/server.mjs';

const run = promisify(execFile);
const skip = process.env.STRIDEMARK_WINFORMS !== '1' && 'needs tests/winforms/run.sh';

const KEY = 'winforms-Key_0123456789';
const CONNECTED = 'Garmin connected. The key is saved on this computer.';
const SETUP_CANCELED = 'Garmin setup canceled.';
const DISCONNECTED = 'Disconnected. The saved key was removed for both desktop plugins on this computer.';
const DISCONNECT_CANCELED = 'Garmin disconnect canceled.';
const REJECTED = 'Garmin rejected the credential. Use connect_garmin to save a current Personal API key.';
const REMOVE_QUESTION = 'Remove the saved Garmin key for both Claude and Codex on this computer?';
const KEY_PAGE = 'https://connect.garmin.com/app/settings/personalApiToken';
const KEY_WINDOW_TEXTS = [
  'Paste your Garmin Personal API key. It will be saved in Windows Credential Manager for Claude and Codex on this computer.',
  'Get or manage your key in Garmin Connect',
  '', // the text box
  'Save and connect',
  'Cancel',
];
const OTHER_TOPMOST = 'Another top-most window';
const ES_PASSWORD = 0x20;

const wine = process.env.WINE || 'wine';
const probe = path.join(path.dirname(process.env.STRIDEMARK_BIN ?? '.'), 'window_probe.exe');

// A window takes a PowerShell start and .NET's first use of Windows Forms.
const WINDOW_S = 120;

// The id of the visible X window with exactly this title.
// xdotool's search fails with BadWindow when a window goes away while it
// walks the tree (Wine's windows come and go), so it is asked again.
async function findWindow(title) {
  const deadline = Date.now() + WINDOW_S * 1000;
  for (;;) {
    const ids = await visibleWindows(title);
    if (ids.length > 0) {
      await new Promise((r) => setTimeout(r, 1000)); // the Shown handler runs after mapping
      return ids[0];
    }
    if (Date.now() > deadline) throw new Error(`no window "${title}" after ${WINDOW_S} s`);
    await new Promise((r) => setTimeout(r, 200));
  }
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

// With STRIDEMARK_WINFORMS_SHOTS set, the window's picture as DIR/windows-NAME.png.
async function shot(id, name) {
  const dir = process.env.STRIDEMARK_WINFORMS_SHOTS;
  if (dir) await run('import', ['-window', id, `${dir}/windows-${name}.png`]);
}

// The client area's origin inside the X window, whose frame Wine draws
// itself (Decorated=N): equal borders left, right and below, the caption above.
async function clientOrigin(id, clientWidth, clientHeight) {
  const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', id]);
  const g = Object.fromEntries(stdout.trim().split('\n').map((l) => l.split('=')));
  const border = (Number(g.WIDTH) - clientWidth) / 2;
  return { x: border, y: Number(g.HEIGHT) - clientHeight - border, width: Number(g.WIDTH), border };
}

// The visible top-level windows, the top of Wine's Z order first, each with
// its title, top-most flag, focus and controls (tests/winforms/window_probe.cpp).
async function desktopWindows() {
  const { stdout } = await run(wine, [probe], { env: serverEnv() });
  return JSON.parse(stdout).windows;
}

async function desktopWindow(title) {
  const w = (await desktopWindows()).find((x) => x.title === title);
  assert.ok(w, `window_probe.exe sees no window "${title}"`);
  return w;
}

// A message box as the user reads it: its caption, text, buttons (without
// their mnemonic marks), the focused button, and whether it shows an icon.
function messageBox(w) {
  const isIcon = (c) => 'icon' in c;
  const isButton = (c) => /^button$/i.test(c.class);
  const plain = (text) => text.replace(/&/g, '');
  return {
    class: w.class,
    title: w.title,
    text: w.children.filter((c) => c.visible && !isIcon(c) && !isButton(c)).map((c) => c.text).join('\n'),
    buttons: w.children.filter((c) => c.visible && isButton(c)).map((c) => plain(c.text)),
    focus: w.focus && plain(w.focus.text),
    icon: w.children.some((c) => c.visible && c.icon),
  };
}

// The titled X windows from the top of the display's stacking order down.
async function xStacking() {
  const { stdout } = await run('xwininfo', ['-root', '-children']);
  return [...stdout.matchAll(/^\s+0x[0-9a-f]+ "([^"]*)":/gm)].map((m) => m[1]);
}

// Checks the message box of setup or forget and closes it with Enter.
async function closeMessage(text) {
  await findWindow('Stridemark');
  const box = messageBox(await desktopWindow('Stridemark'));
  assert.deepEqual(box, { class: '#32770', title: 'Stridemark', text, buttons: ['OK'], focus: 'OK', icon: false });
  await keys('key', 'Return');
}

async function gone(title) {
  for (let i = 0; i < 300; i++) {
    if ((await visibleWindows(title)).length === 0) return true;
    await new Promise((r) => setTimeout(r, 100));
  }
  return false;
}

async function session(t, env = {}) {
  const { client, opts } = await sdkClient(t, serverEnv({ STRIDEMARK_GARMIN_BASE_URL: fakeUrl, ...env }));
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
// Runs stridemark.exe MODE; resolves with its exit status. A run still
// going when the test ends is killed, its window with it.
function mode(t, name) {
  const c = command([name]);
  const child = spawn(c.command, c.args, {
    env: serverEnv({ STRIDEMARK_GARMIN_BASE_URL: fakeUrl }),
    stdio: ['ignore', 'ignore', 'ignore'],
  });
  const exited = new Promise((resolve) => child.on('close', (code) => resolve(code)));
  t.after(() => child.exitCode === null && child.kill('SIGKILL'));
  return exited;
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
    const shown = await desktopWindow('Connect Garmin');
    assert.deepEqual(shown.children.map((c) => c.text), KEY_WINDOW_TEXTS);
    assert.equal(shown.topmost, true, 'the key window is top-most');
    assert.equal(shown.foreground, true, 'the key window is the foreground window');
    assert.match(shown.focus?.class ?? '', /edit/i, 'the focus is in the text box');
    assert.ok(shown.focus.style & ES_PASSWORD, 'the text box masks what is typed');
    // The focus is in the text box: the keys go where the script put it.
    await keys('type', '--delay', '30', KEY);
    await shot(w, 'key-window');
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
    await shot(await findWindow('Disconnect Garmin'), 'confirmation');
    assert.deepEqual(messageBox(await desktopWindow('Disconnect Garmin')), {
      class: '#32770',
      title: 'Disconnect Garmin',
      text: REMOVE_QUESTION,
      buttons: ['Yes', 'No'],
      focus: 'No',
      icon: true,
    });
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

  test('setup and forget: the outcome in a message box, word for word, closed with Enter; exit statuses', async (t) => {
    await fakeControl('reset');
    await fakeControl(`account?activities=3&key=${KEY}&lastDate=2024-12-31&perDay=1`);
    // setup with a key Garmin refuses: Garmin's refusal, status 1.
    let exited = mode(t, 'setup');
    await findWindow('Connect Garmin');
    await keys('type', '--delay', '30', `${KEY}x`);
    await keys('key', 'Return');
    await closeMessage(REJECTED);
    assert.equal(await exited, 1);
    // setup, Escape: status 0.
    exited = mode(t, 'setup');
    await findWindow('Connect Garmin');
    await keys('key', 'Escape');
    await closeMessage(SETUP_CANCELED);
    assert.equal(await exited, 0);
    // setup with the right key: status 0.
    exited = mode(t, 'setup');
    await findWindow('Connect Garmin');
    await keys('type', '--delay', '30', KEY);
    await keys('key', 'Return');
    await closeMessage(CONNECTED);
    assert.equal(await exited, 0);
    // forget, No by Enter: status 0.
    exited = mode(t, 'forget');
    await findWindow('Disconnect Garmin');
    await keys('key', 'Return');
    await shot(await findWindow('Stridemark'), 'message');
    await closeMessage(DISCONNECT_CANCELED);
    assert.equal(await exited, 0);
    // forget, Yes: status 0, and the key is gone.
    exited = mode(t, 'forget');
    await findWindow('Disconnect Garmin');
    await keys('key', '--delay', '200', 'Tab', 'Return');
    await closeMessage(DISCONNECTED);
    assert.equal(await exited, 0);
    const { structured } = await session(t);
    assert.equal((await structured('garmin_status')).key_saved, false);
  });

  test('the key window comes above another top-most window and takes the keyboard', async (t) => {
    await fakeControl('reset');
    await fakeControl(`account?activities=3&key=${KEY}&lastDate=2024-12-31&perDay=1`);
    // Another program's "always on top" window, which has the foreground.
    const other = spawn(wine, [probe, 'topmost', OTHER_TOPMOST], { env: serverEnv(), stdio: 'ignore' });
    t.after(() => other.exitCode === null && other.kill('SIGKILL'));
    await findWindow(OTHER_TOPMOST);
    assert.equal((await desktopWindow(OTHER_TOPMOST)).foreground, true);

    const { call, structured } = await session(t);
    const pending = call('connect_garmin');
    await findWindow('Connect Garmin');
    const windows = await desktopWindows();
    const titles = windows.map((w) => w.title);
    assert.ok(titles.indexOf('Connect Garmin') < titles.indexOf(OTHER_TOPMOST),
      `the key window is below the other top-most window: ${JSON.stringify(titles)}`);
    const shown = windows.find((w) => w.title === 'Connect Garmin');
    assert.equal(shown.foreground, true, 'the key window is the foreground window');
    assert.match(shown.focus?.class ?? '', /edit/i, 'the focus is in the text box');
    // And the display shows it so. (With no window manager Wine never
    // lowers an X window, so this alone would not see a key window that
    // Wine keeps below the other one; the order above does.)
    const stacking = await xStacking();
    assert.ok(stacking.indexOf('Connect Garmin') >= 0 && stacking.indexOf('Connect Garmin') < stacking.indexOf(OTHER_TOPMOST),
      `the display stacks the key window below the other one: ${JSON.stringify(stacking)}`);
    await keys('type', '--delay', '30', KEY);
    await keys('key', 'Return');
    assert.deepEqual((await pending).structuredContent, { message: CONNECTED });
    assert.equal((await structured('garmin_status')).key_saved, true);
  });

  // The link's text starts at (16, 50) in the client area.
  test('the key window: the link hands the key page to the desktop\'s browser and the window stays open', async (t) => {
    // Wine's winebrowser hands web addresses to xdg-open, found on PATH.
    const dir = await mkdtemp(path.join(os.tmpdir(), 'winforms-opener-'));
    const opened = path.join(dir, 'opened');
    await writeFile(path.join(dir, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >>'${opened}'\n`, { mode: 0o755 });
    const { call } = await session(t, { PATH: `${dir}:${process.env.PATH}` });
    const pending = call('connect_garmin');
    const w = await findWindow('Connect Garmin');
    const o = await clientOrigin(w, 460, 164);
    await click(w, o.x + 16 + 40, o.y + 50 + 8);
    let got = '';
    for (let i = 0; i < 600 && !got; i++) {
      got = await readFile(opened, 'utf8').catch(() => '');
      if (!got) await new Promise((r) => setTimeout(r, 100));
    }
    // Whatever else might come, give it a moment.
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(await readFile(opened, 'utf8').catch(() => ''), `${KEY_PAGE}\n`, 'what the browser was given');
    assert.equal((await visibleWindows('Connect Garmin')).length, 1, 'the key window closed');
    await keys('key', 'Escape');
    assert.deepEqual((await pending).structuredContent, { message: SETUP_CANCELED });
  });

  // "Save and connect" at (234, 119) and "Cancel" at (364, 119), 124 and 80
  // by 30, in the 460 by 164 client area.
  test('the key window by mouse: Cancel, the close box, an empty save, Save and connect', async (t) => {
    await fakeControl('reset');
    await fakeControl(`account?activities=3&key=${KEY}&lastDate=2024-12-31&perDay=1`);
    const { call, structured } = await session(t);
    let pending = call('connect_garmin');
    let w = await findWindow('Connect Garmin');
    let o = await clientOrigin(w, 460, 164);
    await click(w, o.x + 364 + 40, o.y + 119 + 15);
    assert.deepEqual((await pending).structuredContent, { message: SETUP_CANCELED }, 'Cancel');

    pending = call('connect_garmin');
    w = await findWindow('Connect Garmin');
    o = await clientOrigin(w, 460, 164);
    assert.ok(o.border > 0 && o.y > o.border, `Wine draws no caption: ${JSON.stringify(o)}`);
    // The close box is the caption's last button, at its right end.
    await click(w, o.width - o.border - 10, Math.round((o.border + o.y) / 2));
    assert.deepEqual((await pending).structuredContent, { message: SETUP_CANCELED }, 'close box');

    pending = call('connect_garmin');
    w = await findWindow('Connect Garmin');
    o = await clientOrigin(w, 460, 164);
    await click(w, o.x + 234 + 62, o.y + 119 + 15);
    const empty = await pending;
    assert.equal(empty.isError, true);
    assert.deepEqual(empty.content, [{ type: 'text', text: 'Enter the Personal API key shown by Garmin Connect.' }]);

    pending = call('connect_garmin');
    w = await findWindow('Connect Garmin');
    o = await clientOrigin(w, 460, 164);
    await keys('type', '--delay', '30', KEY);
    await click(w, o.x + 234 + 62, o.y + 119 + 15);
    assert.deepEqual((await pending).structuredContent, { message: CONNECTED }, 'Save and connect');
    assert.equal((await structured('garmin_status')).key_saved, true);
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

  // The host starts the program from where README tells Windows users to
  // put it and hands it its own environment; the scripted model asks for
  // one tool call a turn, and each window is answered here as a user would.
  test('Claude Code for Windows through the whole journey with these windows', async (t) => {
    const onWindow = async (id, title) => {
      await new Promise((r) => setTimeout(r, 1000)); // the Shown handler runs after mapping
      assert.equal((await desktopWindow(title)).foreground, true, `${title} is the foreground window`);
    };
    await walkJourney(t, 'claude-windows', {
      title: `Claude Code for Windows ${windowsVersions().claude}`,
      realWindows: true,
      onWindow,
    });
  });
});
