// The whole journey inside each real host: the host starts the server as
// README configures it, and the scripted model asks for one tool call per
// turn. Runs inside hosts/run.sh's private keyring, fake Garmin and Xvfb
// display; the key and the answers go through the real zenity windows.

import { describe, test } from 'node:test';

import { journeySkip, walkJourney } from '../lib/journey.mjs';

const desktop = process.env.STRIDEMARK_TEST_DISPLAY === '1' && process.env.STRIDEMARK_TEST_KEYRING === '1';
const skip = journeySkip() || (!desktop && 'needs hosts/run.sh (keyring, Xvfb)');

// By hand, HOSTS_ONLY=claude or HOSTS_ONLY=codex runs one host's journey.
const only = process.env.HOSTS_ONLY;

describe('hosts', { skip }, () => {
  test('Claude Code', { skip: only === 'codex' }, (t) => walkJourney(t, 'claude'));

  // Codex starts servers with a reduced environment: this private session
  // bus and display are passed on with env_vars, the fallback README gives
  // for desktops laid out unusually.
  test('Codex', { skip: only === 'claude' }, (t) => walkJourney(t, 'codex', {
    block: ['env_vars = ["DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"]'],
  }));
});
