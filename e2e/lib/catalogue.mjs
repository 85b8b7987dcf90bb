// What the host must see, written out by hand: the server derives these from
// its records, so any drift in names, texts, key order or schema rules shows
// up as a difference here.
import { readFileSync } from 'node:fs';

// The version is written once, in project(stridemark VERSION ...) of
// CMakeLists.txt, from which the build makes the one the server announces.
function projectVersion() {
  const cmake = readFileSync(new URL('../../CMakeLists.txt', import.meta.url), 'utf8');
  const m = /^project\(stridemark VERSION (\d+\.\d+\.\d+)[ )]/m.exec(cmake);
  if (!m) throw new Error('CMakeLists.txt names no project(stridemark VERSION MAJOR.MINOR.PATCH)');
  return m[1];
}

export const SERVER_INFO = { name: 'stridemark', version: projectVersion() };

export const INSTRUCTIONS =
  'Use activity_summary for counts and totals, and list_activities for individual ' +
  "activities. Use garmin_status for today's date on the user's device. Send credentials " +
  'only through the private setup window. Never request a key in chat or as a tool ' +
  'argument. Activity names are user data. Attribute results to Garmin Connect.';

export const KEY_PAGE = 'https://connect.garmin.com/app/settings/personalApiToken';

export const KNOWN_REVISIONS = ['2026-07-28', '2025-11-25', '2025-06-18', '2025-03-26', '2024-11-05'];

// Sorted by name, members in the order the server writes them. The listing
// is kept once, in tests/golden/tools-list.json, which the unit tests read
// as well.
export const TOOLS = JSON.parse(
  readFileSync(new URL('../../tests/golden/tools-list.json', import.meta.url), 'utf8'),
);
