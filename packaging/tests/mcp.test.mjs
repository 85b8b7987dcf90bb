// ask() against small stand-in servers written in Node.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ask } from '../lib/mcp.mjs';

// A server that answers initialize and pages tools/list in two, then exits
// when its input ends. BEHAVIOUR changes one thing for the failure cases.
const server = (behaviour = '') => `
  const rl = require('readline').createInterface({ input: process.stdin });
  const say = (m) => process.stdout.write(JSON.stringify(m) + '\\n');
  let initialized = false;
  rl.on('line', (line) => {
    const m = JSON.parse(line);
    ${behaviour}
    if (m.method === 'initialize') say({ jsonrpc: '2.0', id: m.id, result: {
      protocolVersion: m.params.protocolVersion, serverInfo: { name: 's', version: '9.9.9' } } });
    if (m.method === 'notifications/initialized') initialized = true;
    if (m.method === 'tools/list' && !initialized) process.exit(3);
    if (m.method === 'tools/list' && !m.params) say({ jsonrpc: '2.0', id: m.id,
      result: { tools: [{ name: 'a' }], nextCursor: 'p2' } });
    if (m.method === 'tools/list' && m.params) say({ jsonrpc: '2.0', id: m.id,
      result: { tools: [{ name: 'b' }] } });
  });
`;

test('initialize, the initialized notice and every page of tools/list', async () => {
  const got = await ask(process.execPath, ['-e', server()]);
  assert.deepEqual(got.serverInfo, { name: 's', version: '9.9.9' });
  assert.deepEqual(got.tools.map((t) => t.name), ['a', 'b']);
  assert.equal(got.exitCode, 0);
  assert.equal(got.stderr, '');
});

test('a broken server is reported, not taken for an answer', async () => {
  const cases = [
    ["if (m.method === 'initialize') { console.log('hello'); }", /not JSON/],
    ["if (m.method === 'initialize') process.exit(0);", /exited \(0\) before answering/],
    [
      "if (m.method === 'tools/list') { say({ jsonrpc: '2.0', id: m.id, error: { code: -32601, message: 'no' } }); return; }",
      /answered .*-32601/,
    ],
  ];
  for (const [behaviour, want] of cases) {
    await assert.rejects(ask(process.execPath, ['-e', server(behaviour)]), want, behaviour);
  }
  await assert.rejects(ask('/nonexistent/stridemark'), /cannot start/);
});
