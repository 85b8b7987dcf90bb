// Codex on a desktop laid out as systemd-logind and an X server lay it out:
// the session bus (with a keyring) listening at /run/user/<uid>/bus and the
// display on :0. Codex's block holds no env_vars and Codex itself runs
// without the session's variables, so the server must find both by itself.
// Skips, saying why, when something already uses those places.

import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { journeySkip, walkJourney } from '../lib/journey.mjs';

const execFileP = promisify(execFile);
const uid = process.getuid();
const runtime = `/run/user/${uid}`;
const bus = `${runtime}/bus`;

function whyNot() {
  const lane = journeySkip();
  if (lane) return lane;
  for (const tool of ['dbus-daemon', 'gnome-keyring-daemon', 'Xvfb', 'xdotool', 'zenity']) {
    try {
      fs.accessSync(`/usr/bin/${tool}`, fs.constants.X_OK);
    } catch {
      return `/usr/bin/${tool} is missing`;
    }
  }
  for (const p of [bus, '/tmp/.X11-unix/X0', '/tmp/.X0-lock']) {
    if (fs.existsSync(p)) return `${p} is already in use`;
  }
  if (!fs.existsSync(runtime) && uid !== 0) return `${runtime} does not exist and only root may make it`;
  return false;
}

const skip = whyNot();

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, check, ms = 15_000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) {
    if (await check()) return;
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Starts a daemon that is stopped when the test ends.
function daemon(t, command, args, options = {}) {
  const child = spawn(command, args, { stdio: ['pipe', 'ignore', 'ignore'], ...options });
  t.after(async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      await new Promise((r) => child.once('exit', r));
    }
  });
  return child;
}

test('Codex finds the session bus and display where the desktop keeps them', { skip }, async (t) => {
  // What this test lays out, it removes.
  const madeRuntime = !fs.existsSync(runtime);
  if (madeRuntime) fs.mkdirSync(runtime, { mode: 0o700, recursive: true });
  t.after(() => {
    fs.rmSync(bus, { force: true });
    if (madeRuntime) fs.rmSync(runtime, { recursive: true, force: true });
  });
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'stridemark-desktop-'));
  t.after(() => fs.rmSync(scratch, { recursive: true, force: true }));
  for (const d of ['data', 'run']) fs.mkdirSync(path.join(scratch, d), { mode: 0o700 });

  const address = `unix:path=${bus}`;
  daemon(t, 'dbus-daemon', ['--session', '--nofork', `--address=${address}`]);
  await until('the session bus', () => fs.existsSync(bus));
  const keyring = daemon(t, 'gnome-keyring-daemon', ['--unlock', '--foreground', '--components=secrets'], {
    env: {
      PATH: process.env.PATH, HOME: scratch, XDG_DATA_HOME: path.join(scratch, 'data'),
      XDG_RUNTIME_DIR: path.join(scratch, 'run'), DBUS_SESSION_BUS_ADDRESS: address,
    },
  });
  keyring.stdin.end('stridemark-test'); // creates the "login" keyring, unlocked
  await until('the keyring on the bus', async () => {
    const r = await execFileP('dbus-send', ['--bus=' + address, '--print-reply', '--dest=org.freedesktop.DBus', '/',
      'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets']).catch(() => ({ stdout: '' }));
    return r.stdout.includes('boolean true');
  });
  daemon(t, 'Xvfb', [':0', '-screen', '0', '1024x768x24', '-nolisten', 'tcp', '-noreset']);
  await until('display :0', () => fs.existsSync('/tmp/.X11-unix/X0'));
  process.env.DISPLAY = ':0'; // for xdotool, in this test process only

  // Codex itself without the session's variables.
  await walkJourney(t, 'codex', {
    title: 'Codex discovery',
    env: {
      DBUS_SESSION_BUS_ADDRESS: undefined, XDG_RUNTIME_DIR: undefined, DISPLAY: undefined,
      WAYLAND_DISPLAY: undefined, XAUTHORITY: undefined,
    },
  });
});
