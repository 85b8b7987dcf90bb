// The setup and forget modes under Wine: the flow runs in the dialogs of a
// stand-in powershell.exe, the outcome is shown in the message box (the last
// dialog, which the stand-in records), nothing is written to stdout, and the
// exit status is the flow's.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { command, serverEnv, underWine } from '../lib/server.mjs';

const standin = underWine && process.env.STRIDEMARK_E2E_STANDIN === '1';
const skip = !standin && 'needs the Wine lane of e2e/run.sh (stand-in powershell.exe)';

// Wine sees the Unix file system as drive Z:.
const windowsPath = (p) => 'Z:' + p.replaceAll('/', '\\');

describe('setup and forget', () => {
  const cases = [
    { mode: 'forget', answer: 'No', status: 0, shown: 'Garmin disconnect canceled.' },
    { mode: 'setup', answer: 'cancel', status: 0, shown: 'Garmin setup canceled.' },
    { mode: 'setup', answer: 'key:has space', status: 1, shown: 'Enter the Personal API key shown by Garmin Connect.' },
    { mode: 'forget', answer: 'maybe', status: 1, shown: 'Could not open the private Garmin window. Retry in a local desktop chat and check that your app can display desktop dialogs.' },
  ];
  for (const c of cases) {
    test(`${c.mode} answered ${JSON.stringify(c.answer)}`, { skip }, () => {
      const record = join(mkdtempSync(join(tmpdir(), 'stridemark-modes-')), 'dialog');
      const { command: cmd, args } = command([c.mode, 'ignored']);
      const r = spawnSync(cmd, args, {
        env: serverEnv({ STRIDEMARK_STANDIN_OUTPUT: c.answer, STRIDEMARK_STANDIN_RECORD: windowsPath(record) }),
        encoding: 'utf8',
        timeout: 120_000,
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      assert.equal(r.status, c.status);
      assert.equal(r.stdout, '');
      const seen = readFileSync(record, 'utf8').split('\0');
      assert.ok(seen.includes(`GARMIN_DIALOG_MESSAGE=${c.shown}`), `message box showed: ${seen.find((s) => s.startsWith('GARMIN_DIALOG_MESSAGE='))}`);
    });
  }
});
