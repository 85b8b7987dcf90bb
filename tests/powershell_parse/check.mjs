#!/usr/bin/env node
// Parses PowerShell texts with tree-sitter's PowerShell grammar and fails on
// any syntax error: an ERROR node or a node the parser had to make up.
//
//   node check.mjs FILE...
//
// One line per file; ends with "N passed, N failed, 0 skipped". The dialog
// scripts cannot run here, but a script that does not parse fails on every
// Windows machine with a generic "window unavailable".
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { Language, Parser } from 'web-tree-sitter';

const require = createRequire(import.meta.url);

// The first nodes that are errors or missing, with where they are.
export function syntaxErrors(tree, limit = 5) {
  const found = [];
  const cursor = tree.walk();
  let descend = true;
  for (;;) {
    const node = cursor.currentNode;
    if (descend && (node.isError || node.isMissing)) {
      const kind = node.isMissing ? `missing ${node.type}` : 'error';
      found.push(`${kind} at ${node.startPosition.row + 1}:${node.startPosition.column + 1}`);
      if (found.length >= limit) break;
    }
    if (descend && node.hasError && cursor.gotoFirstChild()) continue;
    if (cursor.gotoNextSibling()) {
      descend = true;
      continue;
    }
    if (!cursor.gotoParent()) break;
    descend = false;
  }
  return found;
}

export async function powershellParser() {
  await Parser.init();
  const language = await Language.load(
    require.resolve('tree-sitter-powershell/tree-sitter-powershell.wasm'));
  const parser = new Parser();
  parser.setLanguage(language);
  return parser;
}

async function main(files) {
  if (files.length === 0) {
    console.error('usage: check.mjs FILE...');
    process.exit(2);
  }
  const parser = await powershellParser();
  let passed = 0;
  let failed = 0;
  for (const file of files) {
    const text = readFileSync(file, 'utf8');
    const tree = parser.parse(text);
    const errors = text.trim() === '' ? ['empty'] : syntaxErrors(tree);
    if (errors.length === 0) {
      passed++;
      console.log(`ok ${file}`);
    } else {
      failed++;
      console.log(`FAIL ${file}: ${errors.join(', ')}`);
    }
    tree.delete();
  }
  console.log(`${passed} passed, ${failed} failed, 0 skipped`);
  process.exit(failed === 0 ? 0 : 1);
}

await main(process.argv.slice(2));
