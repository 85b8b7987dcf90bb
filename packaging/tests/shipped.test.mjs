// The shipped exe named by STRIDEMARK_EXE has no test hooks. The code that
// lets STRIDEMARK_GARMIN_BASE_URL point the Garmin client elsewhere is built
// only with test hooks, and code that reads the variable must hold its name.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

const exe = process.env.STRIDEMARK_EXE;
const skip = exe ? false : 'set STRIDEMARK_EXE to a built stridemark.exe';

test('the shipped exe cannot be pointed away from Garmin', { skip }, () => {
  const buf = readFileSync(exe);
  for (const encoding of ['latin1', 'utf16le']) {
    const at = buf.indexOf(Buffer.from('STRIDEMARK_GARMIN_BASE_URL', encoding));
    assert.equal(at, -1, `${exe} names STRIDEMARK_GARMIN_BASE_URL (${encoding}, offset ${at})`);
  }
});
