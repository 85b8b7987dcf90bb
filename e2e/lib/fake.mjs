// The fake Garmin server that e2e/run.sh starts (tests/fake_garmin), driven
// over its control paths.

import assert from 'node:assert/strict';

export const fakeUrl = process.env.STRIDEMARK_FAKE_GARMIN_URL;

// GET /_fake/WHAT (with its query); returns the parsed answer.
export async function fakeControl(what) {
  const res = await fetch(`${fakeUrl}/_fake/${what}`);
  assert.equal(res.status, 200, `fake Garmin ${what}`);
  return res.json();
}
