// Codex on a desktop laid out as systemd-logind and an X server lay it out:
// the session bus (with a keyring) listening at /run/user/<uid>/bus and the
// display on :0. Codex's block holds no env_vars and Codex itself runs
// without the session's variables, so the server must find both by itself.
// Skips, saying why, when something already uses those places.

import fs from 'node:fs';
import { test } from 'node:test';

import { journeySkip, walkJourney } from '../lib/journey.mjs';
import { WITHOUT_SESSION, daemon, missingTools, runtimeTaken, sessionBus, until } from '../lib/session.mjs';

function whyNot() {
  const lane = journeySkip();
  if (lane) return lane;
  const tools = missingTools(['dbus-daemon', 'gnome-keyring-daemon', 'Xvfb', 'xdotool', 'zenity']);
  if (tools) return tools;
  for (const p of ['/tmp/.X11-unix/X0', '/tmp/.X0-lock']) {
    if (fs.existsSync(p)) return `${p} is already in use`;
  }
  return runtimeTaken();
}

const skip = whyNot();

test('Codex finds the session bus and display where the desktop keeps them', { skip }, async (t) => {
  await sessionBus(t);
  daemon(t, 'Xvfb', [':0', '-screen', '0', '1024x768x24', '-nolisten', 'tcp', '-noreset']);
  await until('display :0', () => fs.existsSync('/tmp/.X11-unix/X0'));
  process.env.DISPLAY = ':0'; // for xdotool, in this test process only

  await walkJourney(t, 'codex', { title: 'Codex discovery', env: WITHOUT_SESSION });
});
