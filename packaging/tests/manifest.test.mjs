import assert from 'node:assert/strict';
import { test } from 'node:test';
import { generate, stamped } from '../manifest.mjs';

const manifest = {
  manifest_version: '0.3',
  name: 'stridemark',
  display_name: 'Stridemark',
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

test('tools come from the server; the rest is kept in order, with no version', () => {
  const text = generate({ ...manifest, version: '0.0.0' }, answer);
  assert.ok(text.endsWith('}\n'));
  const out = JSON.parse(text);
  assert.deepEqual(Object.keys(out), Object.keys(manifest));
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

test("the bundle's manifest carries the announced version after the display name", () => {
  for (const m of [manifest, { ...manifest, version: '0.0.0' }]) {
    const out = JSON.parse(stamped(m, answer));
    assert.equal(out.version, '0.1.1');
    assert.deepEqual(Object.keys(out).slice(0, 5), ['manifest_version', 'name', 'display_name', 'version', 'description']);
    assert.deepEqual(out.tools, manifest.tools);
  }
});

test('a version that is not MAJOR.MINOR.PATCH is refused', () => {
  for (const version of ['v0.1.1', '0.1', '0.1.1-rc1', undefined]) {
    assert.throws(() => stamped(manifest, { ...answer, serverInfo: { name: 'stridemark', version } }), /MAJOR.MINOR.PATCH/);
  }
});
