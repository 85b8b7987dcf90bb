// The hosts' Windows builds (Claude Code for Windows, Codex for Windows) run
// under Wine, in the caller's WINEPREFIX, set up as README tells Windows
// users. scripts/setup.sh installs them for their files only, from
// hosts/package-lock.json, into build/hosts-windows; STRIDEMARK_WINDOWS_HOSTS
// names its node_modules. The stand-in powershell.exe answers the server's
// windows in turn from a file (STRIDEMARK_STANDIN_ANSWERS), which reaches it
// through what each host hands the server.

import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { bin } from '../../e2e/lib/server.mjs';
import { PROMPT, codexModelConfig, hostEnv, run } from './hosts.mjs';

const modules = process.env.STRIDEMARK_WINDOWS_HOSTS;
const WINE = process.env.WINE || 'wine';
const prefix = process.env.WINEPREFIX;

export const CLAUDE_WINDOWS = modules && path.join(modules, '@anthropic-ai/claude-code-win32-x64/claude.exe');
export const CODEX_WINDOWS = modules &&
  path.join(modules, '@openai/codex-win32-x64/vendor/x86_64-pc-windows-msvc/bin/codex.exe');

// Why the Windows hosts cannot run here, or false.
export function windowsSkip() {
  if (!modules) return 'needs scripts/wine10.sh (STRIDEMARK_WINDOWS_HOSTS)';
  if (!prefix) return 'needs a Wine prefix (WINEPREFIX)';
  return false;
}

// A Unix path as Wine shows it (drive Z: is the Unix root).
export const windowsPath = (p) => `Z:${p.replaceAll('/', '\\')}`;

const version = (pkg) => JSON.parse(fs.readFileSync(path.join(modules, pkg, 'package.json'), 'utf8')).version;
export const windowsVersions = () => ({
  claude: version('@anthropic-ai/claude-code-win32-x64'),
  codex: version('@openai/codex-win32-x64').replace(/-win32-x64$/, ''),
});

// Where README tells Windows users to put the program:
// %LOCALAPPDATA%\Programs\Stridemark\stridemark.exe.
function install() {
  const user = os.userInfo().username;
  const folder = path.join(prefix, 'drive_c/users', user, 'AppData/Local/Programs/Stridemark');
  fs.mkdirSync(folder, { recursive: true });
  fs.copyFileSync(bin, path.join(folder, 'stridemark.exe'));
  return `C:\\users\\${user}\\AppData\\Local\\Programs\\Stridemark\\stridemark.exe`;
}

// Each host starts from no saved key: Wine keeps Credential Manager's
// entries under this registry key.
async function clearKey(env) {
  await run(WINE, ['reg', 'delete', 'HKCU\\Software\\Wine\\Credential Manager', '/f'], { env, timeoutMs: 60_000 });
}

// The stand-in's answers for one session, one window each, in order.
function writeAnswers(dir, answers) {
  const file = path.join(dir, 'answers');
  fs.writeFileSync(file, answers.map((a) => `${a}\n`).join(''));
  return file;
}

// What the stand-in left untaken (every window took its answer: '').
export function answersLeft(dir) {
  return fs.readFileSync(path.join(dir, 'answers'), 'utf8');
}

function wineEnv(dir, extra) {
  return hostEnv(dir, { WINEDEBUG: '-all', ...extra });
}

// Claude Code for Windows: `claude mcp add --scope user` with the exe's
// Windows path, then one `claude -p` run with the server's tools allowed.
// It hands the server its whole environment, so the answers file and the
// fake Garmin's address go in its own.
export async function runClaudeWindows(dir, { model, tools, answers, garminUrl }) {
  const e = wineEnv(dir, {
    CLAUDE_CONFIG_DIR: windowsPath(path.join(dir, 'home', '.claude')),
    ANTHROPIC_BASE_URL: model.url,
    ANTHROPIC_API_KEY: 'scripted-model',
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
    ENABLE_TOOL_SEARCH: 'false',
    STRIDEMARK_GARMIN_BASE_URL: garminUrl,
    STRIDEMARK_STANDIN_ANSWERS: windowsPath(writeAnswers(dir, answers)),
  });
  const cwd = path.join(dir, 'home');
  await clearKey(e);
  const add = await run(WINE, [CLAUDE_WINDOWS, 'mcp', 'add', '--scope', 'user', 'stridemark', '--', install()],
    { env: e, cwd, timeoutMs: 300_000 });
  if (add.code !== 0) return { ...add, step: 'claude mcp add' };
  const allowed = tools.map((t) => `mcp__stridemark__${t}`).join(',');
  return run(WINE, [CLAUDE_WINDOWS, '-p', PROMPT, '--allowedTools', allowed], { env: e, cwd, timeoutMs: 600_000 });
}

const tomlLiteral = (s) => `'${s}'`; // TOML keeps a literal string's backslashes

// Codex for Windows: the config.toml block README shows for Windows, with
// the answers file and the fake Garmin's address in the block's env (Codex
// hands the server only a fixed set of variables and that env), plus the
// scripted model as a custom provider; one `codex exec` run.
export async function runCodexWindows(dir, { model, answers, garminUrl }) {
  const codexHome = path.join(dir, 'home', '.codex');
  fs.mkdirSync(codexHome, { recursive: true });
  fs.writeFileSync(path.join(codexHome, 'config.toml'), [
    ...codexModelConfig(model),
    '[mcp_servers.stridemark]',
    `command = ${tomlLiteral(install())}`,
    'tool_timeout_sec = 900',
    'default_tools_approval_mode = "approve"',
    `env = { STRIDEMARK_GARMIN_BASE_URL = ${JSON.stringify(garminUrl)}, ` +
      `STRIDEMARK_STANDIN_ANSWERS = ${tomlLiteral(windowsPath(writeAnswers(dir, answers)))} }`,
    '',
  ].join('\n'));
  // Works around Wine, not something the program needs: on its first start
  // Codex locks installation_id, unlocks it twice and expects the second
  // UnlockFile to fail with ERROR_NOT_LOCKED (158); Wine answers
  // ERROR_LOCK_VIOLATION (33) and Codex gives up. An id already there skips
  // that path.
  fs.writeFileSync(path.join(codexHome, 'installation_id'), randomUUID());
  const e = wineEnv(dir, { CODEX_HOME: windowsPath(codexHome) });
  await clearKey(e);
  return run(WINE, [CODEX_WINDOWS, 'exec', '--skip-git-repo-check', '--ephemeral', PROMPT],
    { env: e, cwd: path.join(dir, 'home'), timeoutMs: 600_000 });
}

// The prefix's processes whose command line names the program or the
// stand-in (Wine shows a Windows process's command line as its own).
function leftInPrefix() {
  const left = [];
  for (const pid of fs.readdirSync('/proc').filter((p) => /^[0-9]+$/.test(p))) {
    try {
      const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ');
      if (!/stridemark\.exe|powershell\.exe/i.test(cmdline)) continue;
      const environ = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (environ.some((v) => /^WINE(PREFIX|CONFIGDIR)=/.test(v) && v.endsWith(`=${prefix}`))) {
        left.push(`${pid} ${cmdline.trim()}`);
      }
    } catch {
      // gone meanwhile
    }
  }
  return left;
}

// Waits up to 10 s for the prefix to hold no server and no stand-in.
export async function nothingLeft() {
  let left = leftInPrefix();
  for (let i = 0; i < 100 && left.length > 0; i++) {
    await new Promise((r) => setTimeout(r, 100));
    left = leftInPrefix();
  }
  return left;
}
