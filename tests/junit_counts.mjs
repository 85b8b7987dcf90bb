// Reads the JUnit reports a run left (ctest --output-junit, gtest's
// --gtest_output=xml, node --test's junit reporter) and prints "P F S": how
// many tests passed, failed and skipped over all of them. Green means ran:
//
//   - a report that is missing, cut short or not a test report counts one
//     failure (the run crashed or never started);
//   - reports that hold no test count one failure (the selection ran nothing);
//   - a skip counts as a failure unless the expected skips (WHERE | WHAT |
//     WHY lines) let WHAT skip in this run, WHAT being a shell pattern over
//     the test's name or "NAME # REASON"; ctest's "Unable to find
//     executable" is such a skip, so a missing program fails;
//   - a status other than 0 with no failure in the reports counts one.
//
//   node tests/junit_counts.mjs [--run NAME] [--status RC] [--expected FILE] REPORT...
//
// What fails is named on stderr, one line each.
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

let run = '';
let status = 0;
let expectedFile = join(dirname(fileURLToPath(import.meta.url)), 'expected-skips');
const reports = [];
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--run') run = args[++i] ?? '';
  else if (args[i] === '--status') status = Number(args[++i]);
  else if (args[i] === '--expected') expectedFile = args[++i];
  else reports.push(args[i]);
}

const said = (line) => process.stderr.write(`${line}\n`);

// "WHERE | WHAT | WHY" lines for this run, WHAT as a regular expression.
function expectedSkips() {
  if (!existsSync(expectedFile)) return [];
  const patterns = [];
  for (const line of readFileSync(expectedFile, 'utf8').split('\n')) {
    if (line.trim() === '' || line.trimStart().startsWith('#')) continue;
    const [where, what] = line.split('|').map((s) => s.trim());
    if (where === run && what) patterns.push(shellPattern(what));
  }
  return patterns;
}

// A shell pattern's *, ? and [...] as a whole-text regular expression.
function shellPattern(p) {
  let re = '';
  for (let i = 0; i < p.length; i++) {
    const c = p[i];
    if (c === '*') re += '.*';
    else if (c === '?') re += '.';
    else if (c === '[' && p.indexOf(']', i + 2) > i) {
      const end = p.indexOf(']', i + 2);
      re += `[${p.slice(i + 1, end).replace(/^!/, '^').replace(/\\/g, '\\\\')}]`;
      i = end;
    } else re += c.replace(/[.+^${}()|\\\]]/g, '\\$&');
  }
  return new RegExp(`^${re}$`, 's');
}

const entities = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" };
function unescape(text) {
  return text.replace(/&(#x[0-9a-fA-F]+|#[0-9]+|[a-z]+);/g, (whole, e) => {
    if (e[0] === '#') return String.fromCodePoint(Number(e[1] === 'x' ? `0${e.slice(1)}` : e.slice(1)));
    return entities[e] ?? whole;
  });
}

function attribute(tag, name) {
  const m = tag.match(new RegExp(`\\s${name}="([^"]*)"`));
  return m ? unescape(m[1]) : undefined;
}

// The test cases of one report: { name, outcome, reason }. The generators
// escape < inside attributes and text, so with comments and CDATA sections
// (failure texts, test output) taken out every remaining < starts a tag.
function cases(text) {
  const body = text.replace(/<!--[\s\S]*?-->/g, '').replace(/<!\[CDATA\[[\s\S]*?\]\]>/g, '');
  const found = [];
  const tag = /<testcase\b[^>]*?(\/?)>/g;
  let m;
  while ((m = tag.exec(body)) !== null) {
    let inner = '';
    if (m[1] !== '/') {
      const end = body.indexOf('</testcase>', tag.lastIndex);
      if (end < 0) return null;
      inner = body.slice(tag.lastIndex, end);
      tag.lastIndex = end;
    }
    const suite = attribute(m[0], 'classname');
    const name = attribute(m[0], 'name') ?? '';
    // gtest names a case by its suite (classname) and name; ctest repeats
    // the entry's name as its classname; node puts "test" there.
    const full = suite && suite !== name && suite !== 'test' ? `${suite}.${name}` : name;
    const problem = inner.match(/<(failure|error)\b[^>]*>/);
    const skip = inner.match(/<skipped\b[^>]*>/);
    if (problem || /\sfailure="/.test(m[0])) found.push({ name: full, outcome: 'failed' });
    else if (skip || attribute(m[0], 'status') === 'notrun') {
      // ctest names the rule (SKIP_RETURN_CODE=77); the entry's last line
      // of output says why.
      let reason = (skip && attribute(skip[0], 'message')) || 'not run';
      const out = inner.match(/<system-out>([^<]*)<\/system-out>/);
      if (/^SKIP_RETURN_CODE=/.test(reason) && out) reason = unescape(out[1]).trim() || reason;
      found.push({ name: full, outcome: 'skipped', reason: reason.trim() });
    }
    else found.push({ name: full, outcome: 'passed' });
  }
  return found;
}

let passed = 0;
let failed = 0;
let skipped = 0;
let tests = 0;
const allowed = expectedSkips();
for (const file of reports) {
  let text = '';
  try {
    text = readFileSync(file, 'utf8');
  } catch {
    said(`no test report: ${file} (the run did not start or did not finish)`);
    failed++;
    continue;
  }
  // A whole report ends with its root closed (ctest's "<testsuite .../>"
  // when it found no test).
  const found = /(<\/testsuites?>|<testsuites?\b[^<]*\/>)\s*$/.test(text) ? cases(text) : null;
  if (found === null) {
    said(`not a whole test report: ${file}`);
    failed++;
    continue;
  }
  tests += found.length;
  for (const t of found) {
    if (t.outcome === 'passed') passed++;
    else if (t.outcome === 'failed') {
      failed++;
      said(`failed: ${t.name}`);
    } else {
      const withReason = `${t.name} # ${t.reason.split('\n').pop()}`;
      if (allowed.some((re) => re.test(t.name) || re.test(withReason))) skipped++;
      else {
        failed++;
        said(`skipped, which ${run || 'this run'} does not expect (tests/expected-skips): ${withReason}`);
      }
    }
  }
}
if (reports.length > 0 && tests === 0 && failed === 0) {
  said(`no test ran (${reports.join(', ')})`);
  failed++;
}
if (reports.length === 0) {
  said('no test report named');
  failed++;
}
if (status !== 0 && failed === 0) {
  said(`exited with status ${status} and named no failure`);
  failed++;
}
process.stdout.write(`${passed} ${failed} ${skipped}\n`);
