// The server as a real host sees it: the MCP SDK's client over stdio. The SDK
// also checks each structured result against the tool's output schema.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { INSTRUCTIONS, SERVER_INFO, TOOLS } from '../lib/catalogue.mjs';
import { sdkClient } from '../lib/client.mjs';
import { localDate } from '../lib/server.mjs';

test('an MCP client connects, lists the tools and calls garmin_status', async (t) => {
  const { client, opts, stderr } = await sdkClient(t);
  assert.deepEqual(client.getServerVersion(), SERVER_INFO);
  assert.equal(client.getInstructions(), INSTRUCTIONS);
  assert.deepEqual(client.getServerCapabilities(), { logging: {}, tools: { listChanged: true } });

  const list = await client.listTools(undefined, opts);
  assert.equal(list.nextCursor, undefined);
  assert.deepEqual(list.tools, TOOLS);

  const before = localDate();
  const status = await client.callTool({ name: 'garmin_status', arguments: {} }, undefined, opts);
  const after = localDate();
  assert.equal(status.isError, undefined);
  assert.equal(status.structuredContent.key_saved, false);
  assert.ok([before, after].includes(status.structuredContent.local_date), JSON.stringify(status));
  assert.deepEqual(status.content, [{ type: 'text', text: JSON.stringify(status.structuredContent) }]);

  const bad = await client.callTool({ name: 'garmin_status', arguments: { x: 1 } }, undefined, opts);
  assert.deepEqual(bad, {
    content: [
      {
        type: 'text',
        text: 'validating "arguments": validating root: unexpected additional properties ["x"]',
      },
    ],
    isError: true,
  });

  const list2 = await client.callTool(
    { name: 'list_activities', arguments: { start_date: '2024-01-01', end_date: '2024-01-31' } },
    undefined,
    opts,
  );
  assert.deepEqual(list2, {
    content: [
      {
        type: 'text',
        text: 'No key is saved. Use connect_garmin and paste your key in the private desktop window.',
      },
    ],
    isError: true,
  });

  await client.close();
  assert.equal(stderr(), '');
});
