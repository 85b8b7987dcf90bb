// Keeps the bundle manifest's tool list equal to what the built server
// announces, and gives the bundle the server's version. The version is
// written only in CMakeLists.txt (project VERSION), so packaging/manifest.json
// has none: the bundle's copy is stamped with the one the binary announces.
//
//   node packaging/manifest.mjs write BINARY      rewrite the tools in
//                                                 packaging/manifest.json
//   node packaging/manifest.mjs check BINARY      exit 1 when the file differs
//                                                 from what BINARY announces
//   node packaging/manifest.mjs stamp BINARY OUT  check, then write the
//                                                 bundle's manifest to OUT
//   node packaging/manifest.mjs version BINARY    print the version BINARY
//                                                 announces
//
// BINARY is a built stridemark (an .exe runs under Wine). Every other field
// of manifest.json is written by hand and kept as it is.

import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { askBinary } from './lib/mcp.mjs';

const manifestPath = path.join(path.dirname(fileURLToPath(import.meta.url)), 'manifest.json');

// generate(MANIFEST, ANSWER) → the text of packaging/manifest.json with the
// tools taken from the server's answer (ask() of lib/mcp.mjs), in the
// server's order, and no version.
export function generate(manifest, answer) {
  if (answer.serverInfo?.name !== manifest.name) {
    throw new Error(`the server calls itself ${answer.serverInfo?.name}, the manifest ${manifest.name}`);
  }
  const { version, ...rest } = manifest;
  const out = {
    ...rest,
    tools: answer.tools.map((t) => ({ name: t.name, description: t.description })),
  };
  return JSON.stringify(out, null, 2) + '\n';
}

// announcedVersion(ANSWER) → the server's version; throws unless it is
// MAJOR.MINOR.PATCH (what the bundle and the Debian package need).
export function announcedVersion(answer) {
  const version = answer.serverInfo?.version;
  if (!/^\d+\.\d+\.\d+$/.test(version ?? '')) {
    throw new Error(`the announced version ${JSON.stringify(version)} is not MAJOR.MINOR.PATCH`);
  }
  return version;
}

// stamped(MANIFEST, ANSWER) → the text of the manifest a bundle carries:
// MANIFEST with the announced version after the display name, where mcpb
// writes it.
export function stamped(manifest, answer) {
  const version = announcedVersion(answer);
  const out = {};
  for (const [k, v] of Object.entries(manifest)) {
    if (k === 'version') continue;
    out[k] = v;
    if (k === 'display_name') out.version = version;
  }
  if (!('version' in out)) out.version = version;
  return JSON.stringify(out, null, 2) + '\n';
}

async function main() {
  const [mode, bin, outPath] = process.argv.slice(2);
  if (!['write', 'check', 'stamp', 'version'].includes(mode) || !bin || (mode === 'stamp') !== !!outPath) {
    console.error('usage: node packaging/manifest.mjs write|check|version BINARY, or stamp BINARY OUT');
    process.exit(2);
  }
  const answer = await askBinary(path.resolve(bin));
  if (mode === 'version') {
    console.log(announcedVersion(answer));
    return;
  }
  const current = readFileSync(manifestPath, 'utf8');
  const wanted = generate(JSON.parse(current), answer);
  if (mode === 'write') {
    writeFileSync(manifestPath, wanted);
    return;
  }
  if (current !== wanted) {
    console.error(
      'packaging/manifest.json does not match the tools that ' +
        `${bin} announces (or names a version); run: node packaging/manifest.mjs write ${bin}`,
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
  if (mode === 'stamp') {
    writeFileSync(outPath, stamped(JSON.parse(current), answer));
    return;
  }
  console.log(`packaging/manifest.json matches ${bin}`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  main().catch((e) => {
    console.error(e.message);
    process.exit(1);
  });
}
