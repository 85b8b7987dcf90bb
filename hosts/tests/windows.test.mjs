// The whole journey inside the hosts' Windows builds under Wine 10
// (scripts/wine10.sh): each host starts build/windows-test's stridemark.exe
// from where README tells Windows users to put it, the scripted model asks
// for one tool call per turn, and the stand-in powershell.exe answers the
// windows in turn.

import { describe, test } from 'node:test';

import { journeySkip, walkJourney } from '../lib/journey.mjs';
import { windowsSkip, windowsVersions } from '../lib/windows.mjs';

const skip = journeySkip() || windowsSkip();

describe('Windows hosts', { skip }, () => {
  const v = skip ? {} : windowsVersions();
  test('Claude Code for Windows', (t) => walkJourney(t, 'claude-windows', { title: `Claude Code for Windows ${v.claude}` }));
  test('Codex for Windows', (t) => walkJourney(t, 'codex-windows', { title: `Codex for Windows ${v.codex}` }));
});
