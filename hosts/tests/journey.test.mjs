// The whole journey inside each real host: the host starts the server as
// README configures it, and the scripted model asks for one tool call per
// turn. Runs inside hosts/run.sh's private keyring, fake Garmin and Xvfb
// display; the key and the answers go through the real zenity windows.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { fakeUrl } from '../../e2e/lib/fake.mjs';
import { localDate } from '../../e2e/lib/server.mjs';
import { bin, privateHome, runClaude, runCodex } from '../lib/hosts.mjs';
import { startModel } from '../lib/model.mjs';
import { checkResults, codexOutput, endedCleanly, journey, setUpAccount, TOOLS } from '../lib/journey.mjs';

const desktop = process.env.STRIDEMARK_TEST_DISPLAY === '1' && process.env.STRIDEMARK_TEST_KEYRING === '1';
const skip = (!bin && 'set STRIDEMARK_BIN') || (!fakeUrl && 'needs the fake Garmin') ||
  (!desktop && 'needs hosts/run.sh (keyring, Xvfb)');

// By hand, HOSTS_ONLY=claude or HOSTS_ONLY=codex runs one host's journey.
const only = process.env.HOSTS_ONLY;

describe('hosts', { skip }, () => {
  test('Claude Code', { skip: only === 'codex' }, async (t) => {
    await setUpAccount();
    const dir = privateHome(t);
    const model = await startModel(journey(), { prefix: 'mcp__stridemark__' });
    t.after(() => model.close());
    // Claude Code hands the server its own environment.
    const before = localDate();
    const r = await runClaude(dir, { model, tools: TOOLS, env: { STRIDEMARK_GARMIN_BASE_URL: fakeUrl } });
    t.diagnostic(`Claude Code journey: ${r.ms} ms; model requests: ${JSON.stringify(model.requests)}`);
    assert.equal(r.code, 0, `claude: ${r.stderr}\n${r.stdout}`);
    if (model.results.length < journey().length) t.diagnostic(`claude output: ${r.stderr}\n${r.stdout}`);
    for (const e of await model.during()) assert.ok(!(e instanceof Error), String(e?.stack));
    checkResults(model.results, { unwrap: (text) => text, dates: [before, localDate()] });
    const end = await endedCleanly(dir);
    t.diagnostic(`server ended: ${end.status}; signals from the host: ${JSON.stringify(end.signals)}`);
  });

  test('Codex', { skip: only === 'claude' }, async (t) => {
    await setUpAccount();
    const dir = privateHome(t);
    const model = await startModel(journey(), { prefix: 'mcp__stridemark__' });
    t.after(() => model.close());
    // Codex starts servers with a reduced environment: this private session
    // bus and display are passed on with env_vars, the fallback README gives
    // for desktops laid out unusually.
    const before = localDate();
    const r = await runCodex(dir, {
      model,
      block: [
        'default_tools_approval_mode = "approve"',
        'env_vars = ["DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"]',
        `env = { STRIDEMARK_GARMIN_BASE_URL = ${JSON.stringify(fakeUrl)} }`,
      ],
    });
    t.diagnostic(`Codex journey: ${r.ms} ms; model requests: ${JSON.stringify(model.requests)}`);
    assert.equal(r.code, 0, `codex: ${r.stderr}\n${r.stdout}`);
    if (model.results.length < journey().length) t.diagnostic(`codex output: ${r.stderr}\n${r.stdout}`);
    for (const e of await model.during()) assert.ok(!(e instanceof Error), String(e?.stack));
    checkResults(model.results, { unwrap: codexOutput, dates: [before, localDate()] });
    const end = await endedCleanly(dir);
    t.diagnostic(`server ended: ${end.status}; signals from the host: ${JSON.stringify(end.signals)}`);
  });
});
