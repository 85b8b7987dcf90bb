// Installing the server into each real host as README tells users, and
// running the host once, non-interactively, against the scripted model.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { bin } from '../../e2e/lib/server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const modules = path.resolve(here, '../node_modules');

export const CLAUDE = path.join(modules, '@anthropic-ai/claude-code-linux-x64/claude');
export const CODEX = path.join(modules, '@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex');

// The package's own version, as the lock file pinned it.
export function version(pkg) {
  return JSON.parse(fs.readFileSync(path.join(modules, pkg, 'package.json'), 'utf8')).version;
}

// A private home for one host run, removed when the test ends.
export function privateHome(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'stridemark-host-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.mkdirSync(path.join(dir, 'home'));
  fs.mkdirSync(path.join(dir, 'server'));
  return dir;
}

// The program the host is told to start: one file, as an installed
// stridemark would be, that runs the server under lib/recorder.mjs so the
// test learns how the host ended it.
export function serverCommand(dir) {
  const file = path.join(dir, 'stridemark');
  const quote = (s) => `'${s.replaceAll("'", "'\\''")}'`;
  fs.writeFileSync(file, `#!/bin/sh\nexec ${quote(process.execPath)} ${quote(path.join(here, 'recorder.mjs'))} ` +
    `${quote(bin)} ${quote(path.join(dir, 'server'))}\n`, { mode: 0o755 });
  return file;
}

// How the server ended: { pid, status, signals, alive }.
export function serverEnd(dir) {
  const read = (f) => {
    try {
      return fs.readFileSync(path.join(dir, 'server', f), 'utf8').trim();
    } catch {
      return undefined;
    }
  };
  const pid = Number(read('server.pid'));
  let alive = false;
  if (pid) {
    try {
      process.kill(pid, 0);
      alive = true;
    } catch {
      alive = false;
    }
  }
  return { started: !!pid, status: read('status'), signals: read('signals') ?? '', alive };
}

// Runs a command to its end; { code, signal, stdout, stderr, ms }.
export function run(command, args, { env, cwd, timeoutMs = 240_000 }) {
  const start = Date.now();
  return new Promise((resolve) => {
    const c = spawn(command, args, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    c.stdout.on('data', (d) => (stdout += d));
    c.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => c.kill('SIGKILL'), timeoutMs);
    c.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr, ms: Date.now() - start });
    });
  });
}

// The environment a host runs in: the lane's, with a private home.
export function hostEnv(dir, extra = {}) {
  const env = { ...process.env, HOME: path.join(dir, 'home'), ...extra };
  for (const [k, v] of Object.entries(env)) if (v === undefined) delete env[k];
  return env;
}

export const PROMPT = 'Check my Garmin activities.';

// Claude Code: `claude mcp add --scope user` as README says, then one
// `claude -p` run with the server's tools allowed.
export async function runClaude(dir, { model, tools, env = {} }) {
  const e = hostEnv(dir, {
    CLAUDE_CONFIG_DIR: path.join(dir, 'home', '.claude'),
    ANTHROPIC_BASE_URL: model.url,
    ANTHROPIC_API_KEY: 'scripted-model',
    // No update checks, telemetry or other calls beyond the model endpoint;
    // the MCP tools in the request itself rather than behind tool search.
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
    ENABLE_TOOL_SEARCH: 'false',
    ...env,
  });
  const cwd = path.join(dir, 'home');
  const add = await run(CLAUDE, ['mcp', 'add', '--scope', 'user', 'stridemark', '--', serverCommand(dir)], { env: e, cwd });
  if (add.code !== 0) return { ...add, step: 'claude mcp add' };
  const allowed = tools.map((t) => `mcp__stridemark__${t}`).join(',');
  return run(CLAUDE, ['-p', PROMPT, '--allowedTools', allowed], { env: e, cwd });
}

const tomlString = (s) => JSON.stringify(s); // a TOML basic string is JSON's subset here

// The lines of Codex's config.toml that make the scripted model its model,
// through the Responses API, followed by an empty line.
export function codexModelConfig(model) {
  return [
    'model = "scripted"',
    'model_provider = "scripted"',
    '',
    '[model_providers.scripted]',
    'name = "Scripted model"',
    `base_url = ${tomlString(`${model.url}/v1`)}`,
    'wire_api = "responses"',
    '',
  ];
}

// Codex: the config.toml block README shows, plus the scripted model as a
// custom provider; one `codex exec` run. block holds extra lines for the
// server's block (the approval line, env_vars, env).
export async function runCodex(dir, { model, block = [], env = {} }) {
  const codexHome = path.join(dir, 'home', '.codex');
  fs.mkdirSync(codexHome, { recursive: true });
  fs.writeFileSync(path.join(codexHome, 'config.toml'), [
    ...codexModelConfig(model),
    '[mcp_servers.stridemark]',
    `command = ${tomlString(serverCommand(dir))}`,
    ...block,
    '',
  ].join('\n'));
  const e = hostEnv(dir, { CODEX_HOME: codexHome, ...env });
  return run(CODEX, ['exec', '--skip-git-repo-check', '--ephemeral', PROMPT], { env: e, cwd: path.join(dir, 'home') });
}
