// A desktop session laid out as systemd-logind and the user's service
// manager lay it out, for the discovery journeys: the runtime folder
// /run/user/<uid> and the session bus (with an unlocked keyring) at its
// "bus". Each helper undoes what it made when the test ends.

import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

const execFileP = promisify(execFile);

export const runtime = `/run/user/${process.getuid()}`;
export const bus = `${runtime}/bus`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function until(what, check, ms = 15_000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) {
    if (await check()) return;
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Why the tools are not there, or false.
export function missingTools(tools) {
  for (const tool of tools) {
    try {
      fs.accessSync(`/usr/bin/${tool}`, fs.constants.X_OK);
    } catch {
      return `/usr/bin/${tool} is missing`;
    }
  }
  return false;
}

// Why the runtime folder cannot be laid out here, or false.
export function runtimeTaken() {
  if (fs.existsSync(bus)) return `${bus} is already in use`;
  if (!fs.existsSync(runtime) && process.getuid() !== 0) return `${runtime} does not exist and only root may make it`;
  return false;
}

// Starts a daemon that is stopped when the test ends.
export function daemon(t, command, args, options = {}) {
  const child = spawn(command, args, { stdio: ['pipe', 'ignore', 'ignore'], ...options });
  t.after(async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      await new Promise((r) => child.once('exit', r));
    }
  });
  return child;
}

// The runtime folder (made when missing) and the session bus in it, with
// gnome-keyring's Secret Service on it; gives the bus's address.
export async function sessionBus(t) {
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
  return address;
}

// The session's variables, which Codex is run without: the server must
// find the bus and the display by itself.
export const WITHOUT_SESSION = {
  DBUS_SESSION_BUS_ADDRESS: undefined, XDG_RUNTIME_DIR: undefined, DISPLAY: undefined,
  WAYLAND_DISPLAY: undefined, XAUTHORITY: undefined,
};
