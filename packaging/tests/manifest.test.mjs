import assert from 'node:assert/strict';
import { test } from 'node:test';
import { generate } from '../manifest.mjs';

const manifest = {
  manifest_version: '0.3',
  name: 'stridemark',
  version: '0.0.0',
  description: 'hand-written',
  tools: [{ name: 'old', description: 'gone' }],
  keywords: ['kept'],
};

const answer = {
  serverInfo: { name: 'stridemark', version: '0.1.1' },
  tools: [
    { name: 'b_tool', description: 'B.', inputSchema: { type: 'object' }, annotations: {} },
    { name: 'a_tool', description: 'A.', outputSchema: { type: 'object' } },
  ],
};

test('version and tools come from the server; the rest is kept in order', () => {
  const text = generate(manifest, answer);
  assert.ok(text.endsWith('}\n'));
  const out = JSON.parse(text);
  assert.deepEqual(Object.keys(out), Object.keys(manifest));
  assert.equal(out.version, '0.1.1');
  assert.equal(out.description, 'hand-written');
  assert.deepEqual(out.keywords, ['kept']);
  // Only name and description, in the server's order.
  assert.deepEqual(out.tools, [
    { name: 'b_tool', description: 'B.' },
    { name: 'a_tool', description: 'A.' },
  ]);
});

test('a server with another name is refused', () => {
  const other = { ...answer, serverInfo: { name: 'other', version: '0.1.1' } };
  assert.throws(() => generate(manifest, other), /calls itself other/);
});
