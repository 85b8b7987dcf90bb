// Codex on a Wayland desktop with no X server, laid out as systemd-logind and
// a compositor lay it out: the session bus (with a keyring) at
// /run/user/<uid>/bus and the display wayland-0 beside it. Codex's block
// holds no env_vars and Codex itself runs without the session's variables,
// so the server must find both by itself and hand zenity the display and
// the runtime folder. Runs inside tests/wayland/run.sh (private namespaces,
// sway started by tests/wayland/with_sway.sh, whose xdotool drives the
// windows through sway); skips, saying why, anywhere else.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { journeySkip, walkJourney } from '../lib/journey.mjs';
import { WITHOUT_SESSION, missingTools, runtime, runtimeTaken, sessionBus } from '../lib/session.mjs';

const execFileP = promisify(execFile);
const display = path.join(runtime, 'wayland-0');

function whyNot() {
  const lane = journeySkip();
  if (lane) return lane;
  if (!process.env.SWAYSOCK || !process.env.WAYLAND_DISPLAY) return 'needs tests/wayland/run.sh (sway)';
  if (process.env.XDG_RUNTIME_DIR !== runtime) return `needs XDG_RUNTIME_DIR=${runtime}`;
  const tools = missingTools(['dbus-daemon', 'gnome-keyring-daemon', 'zenity']);
  if (tools) return tools;
  if (fs.existsSync(display)) return `${display} is already in use`;
  return runtimeTaken();
}

const skip = whyNot();

// The X sockets there are: a file under /tmp/.X11-unix.
const xSockets = () => (fs.existsSync('/tmp/.X11-unix') ? fs.readdirSync('/tmp/.X11-unix') : []);

function environOf(pid) {
  const env = {};
  for (const e of fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean)) {
    const i = e.indexOf('=');
    env[e.slice(0, i)] = e.slice(i + 1);
  }
  return env;
}

test('Codex on Wayland finds wayland-0 and the session bus where the desktop keeps them', { skip }, async (t) => {
  assert.equal(process.env.DISPLAY, undefined);
  assert.deepEqual(xSockets(), [], 'an X server is listening');
  // sway names its sockets wayland-1 upward; a systemd desktop's first
  // compositor has wayland-0.
  fs.linkSync(path.join(runtime, process.env.WAYLAND_DISPLAY), display);
  t.after(() => fs.rmSync(display, { force: true }));
  await sessionBus(t);

  // What each window's zenity was given, read while it is open.
  const seen = [];
  const onWindow = async (id, title) => {
    const { stdout } = await execFileP('xdotool', ['getwindowpid', id]);
    const env = environOf(Number(stdout));
    seen.push({ title, WAYLAND_DISPLAY: env.WAYLAND_DISPLAY, XDG_RUNTIME_DIR: env.XDG_RUNTIME_DIR, DISPLAY: env.DISPLAY });
  };
  await walkJourney(t, 'codex', { title: 'Codex on Wayland', env: WITHOUT_SESSION, onWindow });

  const want = (title) => ({ title, WAYLAND_DISPLAY: 'wayland-0', XDG_RUNTIME_DIR: runtime, DISPLAY: undefined });
  assert.deepEqual(seen, ['Connect Garmin', 'Connect Garmin', 'Disconnect Garmin', 'Disconnect Garmin'].map(want));
  assert.deepEqual(xSockets(), [], 'an X server is listening');
});
