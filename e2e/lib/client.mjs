// The MCP SDK's client, connected over stdio to a server process started as
// lib/server.mjs says; closed when the test ends.

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

import { command, serverEnv, WAIT_MS } from './server.mjs';

// Returns { client, opts, stderr() }: opts carries the request timeout,
// stderr() what the server has written there so far.
export async function sdkClient(t, env = serverEnv()) {
  const c = command();
  const transport = new StdioClientTransport({ command: c.command, args: c.args, env, stderr: 'pipe' });
  let stderr = '';
  transport.stderr.on('data', (chunk) => (stderr += chunk));
  const client = new Client({ name: 'stridemark-e2e', version: '1.0.0' });
  t.after(() => client.close());
  const opts = { timeout: WAIT_MS };
  await client.connect(transport, opts);
  return { client, opts, stderr: () => stderr };
}
