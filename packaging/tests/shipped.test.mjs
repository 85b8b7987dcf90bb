// The shipped programs named by STRIDEMARK_EXE (Windows) and
// STRIDEMARK_LINUX_BIN (Linux) have no test hooks. The code that lets
// STRIDEMARK_GARMIN_BASE_URL point the Garmin client elsewhere is built only
// with test hooks, and code that reads the variable must hold its name.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

const programs = [
  { name: 'the shipped exe', variable: 'STRIDEMARK_EXE' },
  { name: 'the shipped Linux program', variable: 'STRIDEMARK_LINUX_BIN' },
];

for (const { name, variable } of programs) {
  const file = process.env[variable];
  const skip = file ? false : `set ${variable} to a built release program`;
  test(`${name} cannot be pointed away from Garmin`, { skip }, () => {
    const buf = readFileSync(file);
    for (const encoding of ['latin1', 'utf16le']) {
      const at = buf.indexOf(Buffer.from('STRIDEMARK_GARMIN_BASE_URL', encoding));
      assert.equal(at, -1, `${file} names STRIDEMARK_GARMIN_BASE_URL (${encoding}, offset ${at})`);
    }
  });
}
