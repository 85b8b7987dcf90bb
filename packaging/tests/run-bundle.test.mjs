import assert from 'node:assert/strict';
import { test } from 'node:test';
import { launch, mismatches } from '../run-bundle.mjs';

const manifest = {
  name: 'stridemark',
  version: '0.1.1',
  server: {
    mcp_config: {
      command: '${__dirname}/server/stridemark',
      args: ['--x=${__dirname}/a', '${__dirname}${__dirname}'],
      env: { HOME_DIR: '${__dirname}/h', PLAIN: 'p' },
      platform_overrides: {
        win32: { command: '${__dirname}/server/stridemark.exe', env: { PLAIN: 'w' } },
      },
    },
  },
  tools: [
    { name: 'a', description: 'A.' },
    { name: 'b', description: 'B.' },
  ],
};

test('launch replaces ${__dirname} and lays the platform override over the base', () => {
  const cases = [
    {
      platform: 'linux',
      want: {
        command: '/opt/x y/server/stridemark',
        args: ['--x=/opt/x y/a', '/opt/x y/opt/x y'],
        env: { HOME_DIR: '/opt/x y/h', PLAIN: 'p' },
      },
    },
    {
      platform: 'win32',
      want: {
        command: '/opt/x y/server/stridemark.exe',
        args: ['--x=/opt/x y/a', '/opt/x y/opt/x y'],
        env: { HOME_DIR: '/opt/x y/h', PLAIN: 'w' },
      },
    },
    // A platform without an override gets the base.
    { platform: 'darwin', want: null },
  ];
  for (const { platform, want } of cases) {
    const got = launch(manifest, '/opt/x y', platform);
    assert.deepEqual(got, want ?? launch(manifest, '/opt/x y', 'linux'), platform);
  }
});

test('mismatches finds a changed name, version, tool or description', () => {
  const answer = (change = {}) => ({
    serverInfo: { name: 'stridemark', version: '0.1.1', ...change.serverInfo },
    tools: change.tools ?? [
      { name: 'a', description: 'A.', inputSchema: {} },
      { name: 'b', description: 'B.' },
    ],
  });
  assert.deepEqual(mismatches(manifest, answer()), []);
  const cases = [
    [{ serverInfo: { name: 'x' } }, /server name/],
    [{ serverInfo: { version: '0.1.2' } }, /server version/],
    [{ tools: [{ name: 'a', description: 'A.' }] }, /tools differ/],
    [
      { tools: [{ name: 'a', description: 'A!' }, { name: 'b', description: 'B.' }] },
      /description of a differs/,
    ],
    [{ tools: [{ name: 'b', description: 'B.' }, { name: 'a', description: 'A.' }] }, /tools differ/],
  ];
  for (const [change, want] of cases) {
    assert.match(mismatches(manifest, answer(change)).join('\n'), want, JSON.stringify(change));
  }
});
