// Starts the server of an unpacked bundle the way a host does, from its
// manifest's mcp_config, and checks that it answers initialize and
// tools/list with the name, version and tools the manifest declares.
//
//   node packaging/run-bundle.mjs DIR linux|win32
//
// For win32 the platform override applies and the command runs under Wine.
// Prints what was started and exits 1 on any mismatch or failure.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ask, command } from './lib/mcp.mjs';

// launch(MANIFEST, DIR, PLATFORM) → { command, args, env } as a host builds
// it: mcp_config with the platform's override laid over it, and every
// ${__dirname} replaced by DIR.
export function launch(manifest, dir, platform) {
  const base = manifest.server.mcp_config;
  const over = base.platform_overrides?.[platform] ?? {};
  const sub = (s) => s.replaceAll('${__dirname}', dir);
  const env = { ...(base.env ?? {}), ...(over.env ?? {}) };
  return {
    command: sub(over.command ?? base.command),
    args: (over.args ?? base.args ?? []).map(sub),
    env: Object.fromEntries(Object.entries(env).map(([k, v]) => [k, sub(v)])),
  };
}

// mismatches(MANIFEST, ANSWER) → what the server's answer says differently
// from the manifest, empty when they agree.
export function mismatches(manifest, answer) {
  const out = [];
  const info = answer.serverInfo ?? {};
  if (info.name !== manifest.name) out.push(`server name ${info.name}, manifest ${manifest.name}`);
  if (info.version !== manifest.version) {
    out.push(`server version ${info.version}, manifest ${manifest.version}`);
  }
  const declared = manifest.tools ?? [];
  const names = (list) => list.map((t) => t.name).join(', ');
  if (names(answer.tools) !== names(declared)) {
    out.push(`tools differ: server [${names(answer.tools)}], manifest [${names(declared)}]`);
    return out;
  }
  answer.tools.forEach((t, i) => {
    if (t.description !== declared[i].description) {
      out.push(
        `description of ${t.name} differs: server ${JSON.stringify(t.description)}, ` +
          `manifest ${JSON.stringify(declared[i].description)}`,
      );
    }
  });
  return out;
}

async function main() {
  const [dirArg, platform] = process.argv.slice(2);
  if (!dirArg || !['linux', 'win32'].includes(platform)) {
    console.error('usage: node packaging/run-bundle.mjs DIR linux|win32');
    process.exit(2);
  }
  const dir = path.resolve(dirArg);
  const manifest = JSON.parse(readFileSync(path.join(dir, 'manifest.json'), 'utf8'));
  const l = launch(manifest, dir, platform);
  // The Windows command is the bundle's .exe, which ask() starts under Wine.
  const { command: cmd, args } = command(l.command, l.args);
  const answer = await ask(l.command, l.args, { ...process.env, ...l.env });
  const found = mismatches(manifest, answer);
  if (answer.exitCode !== 0) found.push(`exit status ${answer.exitCode} after stdin closed`);
  // Wine may speak on stderr itself; the Linux server must never.
  if (platform === 'linux' && answer.stderr) found.push(`wrote to stderr: ${answer.stderr.trim().slice(0, 200)}`);
  for (const f of found) console.error(`${platform}: ${f}`);
  if (found.length) process.exit(1);
  console.log(`${platform}: ${[cmd, ...args].join(' ')} answered as ${manifest.name} ${manifest.version}`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  main().catch((e) => {
    console.error(`${process.argv[3]}: ${e.message}`);
    process.exit(1);
  });
}
