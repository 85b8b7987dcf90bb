// Checks that one release version is told everywhere: the serverInfo that
// the server announces and the Windows exe's version resource (both made by
// CMake from project VERSION; the bundle manifest and the Debian package are
// stamped from the announced one); and that the exe's application manifest
// runs it as the invoking user with the UTF-8 code page.
//
//   node packaging/versions.mjs BINARY EXE
//
// BINARY is any built stridemark (asked with initialize; an .exe runs under
// Wine); EXE is the shipped stridemark.exe (only read). Prints one line per
// disagreement and exits 1 when there is any.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { askBinary } from './lib/mcp.mjs';
import { applicationManifest, versionInfo } from './lib/pe.mjs';

// problems(FACTS) → the list of disagreements, empty when all agree. FACTS:
// { announced, exe: versionInfo() result, exeManifest }.
export function problems({ announced, exe, exeManifest }) {
  const out = [];
  const want = (what, got, expected) => {
    if (got !== expected) out.push(`${what} is ${JSON.stringify(got)}, expected ${JSON.stringify(expected)}`);
  };
  if (!/^\d+\.\d+\.\d+$/.test(announced ?? '')) {
    out.push(`the announced version ${JSON.stringify(announced)} is not MAJOR.MINOR.PATCH`);
  }
  want('the exe FileVersion (fixed)', exe.fileVersion, `${announced}.0`);
  want('the exe ProductVersion (fixed)', exe.productVersion, `${announced}.0`);
  want('the exe FileVersion string', exe.strings.FileVersion, announced);
  want('the exe ProductVersion string', exe.strings.ProductVersion, announced);
  want('the exe ProductName', exe.strings.ProductName, 'Stridemark');

  if (!exeManifest) {
    out.push('the exe has no application manifest');
  } else {
    const levels = [...exeManifest.matchAll(/requestedExecutionLevel\s+level="([^"]*)"/g)].map((m) => m[1]);
    if (levels.length !== 1 || levels[0] !== 'asInvoker') {
      out.push(`the exe requests execution level ${JSON.stringify(levels)}, expected ["asInvoker"]`);
    }
    if (!/<activeCodePage[^>]*>\s*UTF-8\s*<\/activeCodePage>/.test(exeManifest)) {
      out.push('the exe manifest does not set activeCodePage UTF-8');
    }
  }
  return out;
}

async function main() {
  const [bin, exePath] = process.argv.slice(2);
  if (!bin || !exePath) {
    console.error('usage: node packaging/versions.mjs BINARY EXE');
    process.exit(2);
  }
  const exeBytes = readFileSync(exePath);
  const answer = await askBinary(path.resolve(bin));
  const found = problems({
    announced: answer.serverInfo.version,
    exe: versionInfo(exeBytes),
    exeManifest: applicationManifest(exeBytes),
  });
  for (const p of found) console.error(`versions: ${p}`);
  if (found.length) process.exit(1);
  console.log(`versions: ${answer.serverInfo.version} everywhere`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  main().catch((e) => {
    console.error(`versions: ${e.message}`);
    process.exit(1);
  });
}
