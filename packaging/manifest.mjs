// Keeps the bundle manifest's version and tool list equal to what the built
// server announces, so the two cannot drift apart.
//
//   node packaging/manifest.mjs write BINARY   rewrite version and tools in
//                                              packaging/manifest.json
//   node packaging/manifest.mjs check BINARY   exit 1 when the file differs
//                                              from what BINARY announces
//
// BINARY is a built stridemark (an .exe runs under Wine). Every other field
// of manifest.json is written by hand and kept as it is.

import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { askBinary } from './lib/mcp.mjs';

const manifestPath = path.join(path.dirname(fileURLToPath(import.meta.url)), 'manifest.json');

// generate(MANIFEST, ANSWER) → the manifest text with version and tools taken
// from the server's answer (ask() of lib/mcp.mjs), in the server's order.
export function generate(manifest, answer) {
  if (answer.serverInfo?.name !== manifest.name) {
    throw new Error(`the server calls itself ${answer.serverInfo?.name}, the manifest ${manifest.name}`);
  }
  const out = {
    ...manifest,
    version: answer.serverInfo.version,
    tools: answer.tools.map((t) => ({ name: t.name, description: t.description })),
  };
  return JSON.stringify(out, null, 2) + '\n';
}

async function main() {
  const [mode, bin] = process.argv.slice(2);
  if (!['write', 'check'].includes(mode) || !bin) {
    console.error('usage: node packaging/manifest.mjs write|check BINARY');
    process.exit(2);
  }
  const current = readFileSync(manifestPath, 'utf8');
  const wanted = generate(JSON.parse(current), await askBinary(path.resolve(bin)));
  if (mode === 'write') {
    writeFileSync(manifestPath, wanted);
    return;
  }
  if (current !== wanted) {
    console.error(
      'packaging/manifest.json does not match the tools and version that ' +
        `${bin} announces; run: node packaging/manifest.mjs write ${bin}`,
    );
    const a = current.split('\n');
    const b = wanted.split('\n');
    for (let i = 0; i < Math.max(a.length, b.length); i++) {
      if (a[i] !== b[i]) {
        console.error(`first difference at line ${i + 1}:\n  file:   ${a[i]}\n  server: ${b[i]}`);
        break;
      }
    }
    process.exit(1);
  }
  console.log(`packaging/manifest.json matches ${bin}`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  main().catch((e) => {
    console.error(e.message);
    process.exit(1);
  });
}
