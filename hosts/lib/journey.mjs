// The journey the scripted model walks a host through, what the server must
// have answered at each step (the answers the SDK client's journey in e2e/
// sees, as the text of the tool's content), and one host's walk through it.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

import { findWindow, keys, windowGone } from '../../e2e/lib/desktop.mjs';
import { fakeControl, fakeUrl } from '../../e2e/lib/fake.mjs';
import { bin, localDate } from '../../e2e/lib/server.mjs';
import { privateHome, runClaude, runCodex, serverEnd } from './hosts.mjs';
import { startModel } from './model.mjs';
import { answersLeft, nothingLeft, runClaudeWindows, runCodexWindows } from './windows.mjs';

const execFileP = promisify(execFile);

const KEY = 'hosts-Key_0123456789';

// The fake Garmin's account for the journey: 25 activities in December 2024.
// In the lane's private keyring it also removes a key an earlier journey may
// have left, so that each host starts from no key.
async function setUpAccount() {
  if (process.env.STRIDEMARK_TEST_KEYRING === '1') {
    await execFileP('secret-tool', ['clear', 'service', 'Stridemark Desktop', 'username', 'personal-api-key'])
      .catch(() => {});
  }
  await fakeControl('reset');
  await fakeControl(`account?activities=25&key=${KEY}&lastDate=2024-12-31&perDay=2`);
}

const TOOLS = ['garmin_status', 'connect_garmin', 'disconnect_garmin', 'list_activities', 'activity_summary'];

const RANGE = { start_date: '2024-12-01', end_date: '2024-12-31' };

// Answers one window, then waits for it to close so that the next window of
// the same title is not mistaken for this one. onWindow(id, title), when
// given, looks at the window first.
function answerWith(onWindow, title, ...words) {
  return async () => {
    const w = await findWindow(title);
    if (onWindow) await onWindow(w, title);
    for (const w2 of words) await keys(w, ...w2);
    if (!(await windowGone(title))) throw new Error(`the ${title} window stayed open`);
  };
}

const message = (text) => (got) => assert.deepEqual(got, { message: text });
const status = (saved) => (got, when) => {
  assert.equal(got.key_saved, saved);
  assert.ok(when.dates.includes(got.local_date), `local_date ${got.local_date}`);
  assert.deepEqual(Object.keys(got), ['key_saved', 'local_date']);
};

// [{ tool, args, during, standin, expect(structured, when) }]: during answers
// the step's window on the desktop; standin is the same answer as the
// stand-in powershell.exe gives it under Wine. forms: the windows are the
// Windows Forms ones, whose key window saves on Enter from the text box
// (zenity's needs Tab twice to reach OK).
function journey({ onWindow, forms = false } = {}) {
  const answer = answerWith.bind(null, onWindow);
  const save = forms ? ['key', '--delay', '100', 'Return'] : ['key', '--delay', '100', 'Tab', 'Tab', 'Return'];
  return [
    { tool: 'garmin_status', expect: status(false) },
    // Escape in the key window is a cancel, reported as a success.
    {
      tool: 'connect_garmin',
      during: answer('Connect Garmin', ['key', 'Escape']),
      standin: 'cancel',
      expect: message('Garmin setup canceled.'),
    },
    {
      tool: 'connect_garmin',
      during: answer('Connect Garmin', ['type', '--delay', '20', KEY], save),
      standin: `key:${KEY}`,
      expect: message('Garmin connected. The key is saved on this computer.'),
    },
    { tool: 'garmin_status', expect: status(true) },
    {
      tool: 'list_activities',
      args: { ...RANGE, limit: 5 },
      expect: (got) => {
        assert.equal(got.source, 'Garmin Connect');
        assert.equal(got.activities.length, 5);
        assert.equal(got.next_offset, 5);
        // The fake's newest activity: 2024-12-31, activityId 9000000025 (25 mod 6 = 1: cycling).
        assert.equal(got.activities[0].sport, 'cycling');
        assert.match(got.activities[0].local_start, /^2024-12-31/);
      },
    },
    {
      tool: 'activity_summary',
      args: RANGE,
      expect: (got) => {
        assert.equal(got.count, 25);
        assert.equal(got.source, 'Garmin Connect');
        assert.equal(got.start_date, '2024-12-01');
        assert.equal(got.end_date, '2024-12-31');
      },
    },
    // The confirmation defaults to No.
    {
      tool: 'disconnect_garmin',
      during: answer('Disconnect Garmin', ['key', '--delay', '100', 'Return']),
      standin: 'No',
      expect: message('Garmin disconnect canceled.'),
    },
    {
      tool: 'disconnect_garmin',
      during: answer('Disconnect Garmin', ['key', '--delay', '100', 'Tab', 'Return']),
      standin: 'Yes',
      expect: message('Disconnected. The saved key was removed for both desktop plugins on this computer.'),
    },
    { tool: 'garmin_status', expect: status(false) },
  ];
}

// Checks every recorded tool result against the journey: the host must hand
// the model exactly the server's content text (after unwrap removes what the
// host itself adds), which is the structured result written as JSON.
function checkResults(results, { unwrap, dates = [localDate()] }) {
  const steps = journey();
  assert.deepEqual(results.map((r) => r.tool), steps.map((s) => s.tool), 'the tool results the host sent back');
  results.forEach((r, i) => {
    const where = `step ${i + 1} (${r.tool}): ${JSON.stringify(r.text)}`;
    assert.ok(!r.isError, where);
    const text = unwrap(r.text);
    let got;
    try {
      got = JSON.parse(text);
    } catch {
      assert.fail(`not JSON: ${where}`);
    }
    assert.equal(text, JSON.stringify(got), `not the server's compact JSON: ${where}`);
    try {
      steps[i].expect(got, { dates });
    } catch (e) {
      e.message = `${where}\n${e.message}`;
      throw e;
    }
  });
}

// Codex puts a timing header before an MCP tool's text.
function codexOutput(text) {
  const m = /^Wall time: [0-9.]+ seconds\nOutput:\n/.exec(text);
  assert.ok(m, `Codex's tool output without its header: ${JSON.stringify(text)}`);
  return text.slice(m[0].length);
}

// The host's shutdown ended the server by itself: exit status 0, nothing left.
async function endedCleanly(dir) {
  let end;
  for (let i = 0; i < 50; i++) {
    end = serverEnd(dir);
    if (end.status && !end.alive) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(end.started, 'the host never started the server');
  assert.deepEqual({ status: end.status, alive: end.alive }, { status: 'exit 0', alive: false },
    `signals the host sent: ${JSON.stringify(end.signals)}`);
  assert.ok(await windowGone('Connect Garmin'));
  return end;
}

// Why no host can walk the journey here, or false: it needs the server
// binary (STRIDEMARK_BIN) and the fake Garmin, as hosts/run.sh gives them.
export function journeySkip() {
  if (!bin) return 'set STRIDEMARK_BIN';
  if (!fakeUrl) return 'needs the fake Garmin (hosts/run.sh)';
  return false;
}

// How each host is pointed at the lane's fake Garmin, and what it puts
// around a tool's text.
const HOSTS = {
  // Claude Code hands the server its own environment.
  claude: {
    name: 'Claude Code',
    run: (dir, model) => runClaude(dir, { model, tools: TOOLS, env: { STRIDEMARK_GARMIN_BASE_URL: fakeUrl } }),
    unwrap: (text) => text,
  },
  // Codex gives the server only what its block names: block adds lines to
  // it, env changes Codex's own environment.
  codex: {
    name: 'Codex',
    run: (dir, model, { block = [], env } = {}) => runCodex(dir, {
      model,
      block: [
        'tool_timeout_sec = 900',
        'default_tools_approval_mode = "approve"',
        ...block,
        `env = { STRIDEMARK_GARMIN_BASE_URL = ${JSON.stringify(fakeUrl)} }`,
      ],
      env,
    }),
    unwrap: codexOutput,
  },
  // The Windows builds under Wine: the stand-in answers the windows, and
  // what shows how the host ended the server is that nothing of it is left
  // in the prefix.
  'claude-windows': {
    name: 'Claude Code for Windows',
    windows: true,
    run: (dir, model, answers) => runClaudeWindows(dir, { model, tools: TOOLS, answers, garminUrl: fakeUrl }),
    unwrap: (text) => text,
  },
  'codex-windows': {
    name: 'Codex for Windows',
    windows: true,
    run: (dir, model, answers) => runCodexWindows(dir, { model, answers, garminUrl: fakeUrl }),
    unwrap: codexOutput,
  },
};

// After a Windows host: every window took its answer, and no server or
// stand-in is left running in the prefix.
async function windowsEnded(dir) {
  assert.equal(answersLeft(dir), '', 'answers the stand-in never gave');
  assert.deepEqual(await nothingLeft(), [], 'processes left in the prefix');
}

// Walks one host (a key of HOSTS) through the whole journey, from no key
// and a fresh account, in a private home: fails unless the host ends well,
// every window step succeeds, every tool result is the server's own text
// (checkResults) and the server ends by itself (for the Windows builds:
// every stand-in answer was taken and nothing is left in the prefix). title
// names the walk in the lane's timing line (the host's name unless given);
// onWindow(id, title) is called with each window before it is answered;
// realWindows: a Windows host's windows are the real Windows Forms ones
// (the winforms lane), driven like the Linux ones; the other options go to
// the host's run.
export async function walkJourney(t, host, { title = HOSTS[host].name, onWindow, realWindows = false, ...options } = {}) {
  const { run, unwrap, windows } = HOSTS[host];
  await setUpAccount();
  const dir = privateHome(t);
  // Under Wine the stand-in answers from a file: no window to drive.
  const standIn = windows && !realWindows;
  const steps = standIn ? journey().map(({ during, ...s }) => s) : journey({ onWindow, forms: windows });
  const model = await startModel(steps, { prefix: 'mcp__stridemark__' });
  t.after(() => model.close());
  const before = localDate();
  const r = windows
    ? await run(dir, model, standIn ? journey().filter((s) => s.standin).map((s) => s.standin) : [])
    : await run(dir, model, options);
  t.diagnostic(`${title} journey: ${r.ms} ms; model requests: ${JSON.stringify(model.requests)}`);
  assert.equal(r.code, 0, `${host}: ${r.stderr}\n${r.stdout}`);
  if (model.results.length < journey().length) t.diagnostic(`${host} output: ${r.stderr}\n${r.stdout}`);
  for (const e of await model.during()) assert.ok(!(e instanceof Error), String(e?.stack));
  checkResults(model.results, { unwrap, dates: [before, localDate()] });
  if (windows) return windowsEnded(dir);
  const end = await endedCleanly(dir);
  t.diagnostic(`server ended: ${end.status}; signals from the host: ${JSON.stringify(end.signals)}`);
}
