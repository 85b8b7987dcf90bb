// The server's behaviour on its standard streams, byte by byte: framing,
// handshake, listing, argument checks and the ways a session ends.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';

import { KNOWN_REVISIONS, INSTRUCTIONS, SERVER_INFO, TOOLS } from '../lib/catalogue.mjs';
import { localDate, serverEnv, session, underWine } from '../lib/server.mjs';

const META_REVISION = 'io.modelcontextprotocol/protocolVersion';
const META_CAPABILITIES = 'io.modelcontextprotocol/clientCapabilities';
const META_SERVER_INFO = 'io.modelcontextprotocol/serverInfo';

function toolError(text) {
  return { content: [{ type: 'text', text }], isError: true };
}

async function endsCleanly(s) {
  const end = await s.end();
  assert.deepEqual(end, { code: 0, signal: null, stderr: '', rest: [] });
}

// The server must end the session by itself, with status 1 and no output.
async function failsSession(s) {
  const end = await s.waitExit();
  assert.deepEqual(end, { code: 1, signal: null, stderr: '', rest: [] });
}

const ping = (id) => ({ jsonrpc: '2.0', id, method: 'ping' });

describe('command line', () => {
  for (const arg of ['Setup', ' setup', 'SETUP', '', 'serve']) {
    test(`first argument ${JSON.stringify(arg)} exits with 2 and no output`, async (t) => {
      const s = session(t, { args: [arg] });
      const end = await s.waitExit();
      assert.deepEqual(end, { code: 2, signal: null, stderr: '', rest: [] });
    });
  }

  test('stdin closed at once exits with 0 and no output', async (t) => {
    await endsCleanly(session(t));
  });

  // Claude Code ends its servers with SIGINT; others send SIGTERM when
  // closing the input is not enough. Either ends the session like the end
  // of input, stdin still open and a call's answer already written.
  for (const sig of ['SIGINT', 'SIGTERM']) {
    test(`${sig} from the host exits with 0 and nothing more`, { skip: underWine && 'Linux signals' }, async (t) => {
      const s = session(t);
      await s.initialize('2025-06-18');
      assert.deepEqual((await s.request('ping')).result, {});
      s.child.kill(sig);
      assert.deepEqual(await s.waitExit(), { code: 0, signal: null, stderr: '', rest: [] });
    });
  }
});

describe('handshake', () => {
  const negotiation = [
    ['2025-06-18', '2025-06-18'],
    ['2025-03-26', '2025-03-26'],
    ['2024-11-05', '2024-11-05'],
    ['2025-11-25', '2025-11-25'],
    ['2026-07-28', '2025-11-25'],
    ['2031-01-01', '2025-11-25'],
    ['1.0', '2025-11-25'],
  ];
  for (const [asked, agreed] of negotiation) {
    test(`initialize asking for ${asked} agrees on ${agreed}`, async (t) => {
      const s = session(t);
      const res = await s.initialize(asked);
      assert.equal(res.result.protocolVersion, agreed);
      await endsCleanly(s);
    });
  }

  test('result carries identity, instructions and capabilities, in protocol order', async (t) => {
    const s = session(t);
    await s.send({
      jsonrpc: '2.0',
      id: 7,
      method: 'initialize',
      params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'e2e', version: '1' } },
    });
    const line = await s.nextLine();
    assert.ok(line.startsWith('{"jsonrpc":"2.0","id":7,"result":{'), line);
    assert.deepEqual(JSON.parse(line).result, {
      capabilities: { logging: {}, tools: { listChanged: true } },
      instructions: INSTRUCTIONS,
      protocolVersion: '2025-06-18',
      serverInfo: SERVER_INFO,
    });
    const again = await s.request('initialize', {
      protocolVersion: '2025-06-18',
      capabilities: {},
      clientInfo: { name: 'e2e', version: '1' },
    });
    assert.deepEqual(again.error, { code: 0, message: 'duplicate "initialize" received' });
    await endsCleanly(s);
  });

  test('before initialize: ping answered, tools/list refused, batches answered as one array', async (t) => {
    const s = session(t);
    assert.deepEqual(await s.request('ping', undefined, 1), { jsonrpc: '2.0', id: 1, result: {} });
    assert.deepEqual(await s.request('tools/list', {}, 2), {
      jsonrpc: '2.0',
      id: 2,
      error: { code: 0, message: 'method "tools/list" is invalid during session initialization' },
    });
    await s.send([ping(3), ping(4)]);
    const batch = await s.next();
    assert.ok(Array.isArray(batch), JSON.stringify(batch));
    assert.deepEqual(
      batch.sort((a, b) => a.id - b.id),
      [
        { jsonrpc: '2.0', id: 3, result: {} },
        { jsonrpc: '2.0', id: 4, result: {} },
      ],
    );
    await s.initialize('2025-06-18');
    const list = await s.request('tools/list', {});
    assert.equal(list.result.tools.length, TOOLS.length);
    await endsCleanly(s);
  });
});

describe('batches', () => {
  test('under 2025-03-26 a batch is answered as one array', async (t) => {
    const s = session(t);
    await s.initialize('2025-03-26');
    await s.send([
      { jsonrpc: '2.0', id: 10, method: 'tools/list', params: {} },
      { jsonrpc: '2.0', method: 'notifications/initialized' },
      ping(11),
    ]);
    const batch = await s.next();
    assert.ok(Array.isArray(batch), JSON.stringify(batch));
    const byId = new Map(batch.map((m) => [m.id, m]));
    assert.deepEqual([...byId.keys()].sort(), [10, 11]);
    assert.deepEqual(byId.get(10).result.tools.map((x) => x.name), TOOLS.map((x) => x.name));
    assert.deepEqual(byId.get(11).result, {});
    await endsCleanly(s);
  });

  test('under 2025-06-18 a batch ends the session', async (t) => {
    const s = session(t);
    await s.initialize('2025-06-18');
    await s.send([ping(2)]);
    await failsSession(s);
  });

  test('an empty batch ends the session', async (t) => {
    const s = session(t);
    await s.send('[]\n');
    await failsSession(s);
  });
});

describe('framing', () => {
  test('CR LF line ends, blank lines and leading white space are accepted', async (t) => {
    const s = session(t);
    await s.send('\r\n\n  \t' + JSON.stringify(ping(1)) + '\r\n');
    assert.deepEqual(await s.next(), { jsonrpc: '2.0', id: 1, result: {} });
    await s.send(JSON.stringify(ping(2)) + '\r\n');
    assert.deepEqual(await s.next(), { jsonrpc: '2.0', id: 2, result: {} });
    await endsCleanly(s);
  });

  test('two messages on one line end the session', async (t) => {
    const s = session(t);
    await s.send(JSON.stringify(ping(1)) + ' ' + JSON.stringify(ping(2)) + '\n');
    const end = await s.waitExit();
    assert.equal(end.code, 1);
    assert.equal(end.stderr, '');
    // The first message may or may not be answered, the second never is.
    assert.ok(!end.rest.some((line) => JSON.parse(line).id === 2), JSON.stringify(end.rest));
  });

  test('output closed by the host ends the session with status 1 at the next answer', async (t) => {
    const s = session(t);
    await s.initialize('2025-06-18');
    s.child.stdout.destroy();
    await s.send(ping(2));
    const end = await s.waitExit();
    assert.deepEqual({ code: end.code, signal: end.signal, stderr: end.stderr }, { code: 1, signal: null, stderr: '' });
  });

  const fatal = [
    ['malformed JSON', '{"jsonrpc":"2.0","id":1,"method":"ping",}\n'],
    ['not JSON at all', 'hello\n'],
    ['a JSON-RPC version other than 2.0', '{"jsonrpc":"1.0","id":1,"method":"ping"}\n'],
  ];
  for (const [name, input] of fatal) {
    test(`${name} ends the session with nothing written`, async (t) => {
      const s = session(t);
      await s.send(input);
      await failsSession(s);
    });
  }

  // A ping padded with white space inside the object to exactly n bytes.
  function paddedPing(n) {
    const head = '{"jsonrpc":"2.0","id":1,"method":"ping"';
    return head + ' '.repeat(n - head.length - 1) + '}';
  }
  const LIMIT = 16 * 1024 * 1024;

  test('a message just under 16 MiB is served', async (t) => {
    const s = session(t);
    await s.send(paddedPing(LIMIT - 2) + '\n');
    assert.deepEqual(await s.next(), { jsonrpc: '2.0', id: 1, result: {} });
    await endsCleanly(s);
  });

  test('a message of 16 MiB + 1 byte ends the session', async (t) => {
    const s = session(t);
    await s.send(paddedPing(LIMIT + 1) + '\n');
    await failsSession(s);
  });

  // A ping whose params nest arrays so that the whole message is depth deep.
  function nestedPing(depth) {
    const arrays = depth - 3; // message, params, _meta
    return (
      '{"jsonrpc":"2.0","id":1,"method":"ping","params":{"_meta":{"deep":' +
      '['.repeat(arrays) + ']'.repeat(arrays) + '}}}\n'
    );
  }

  test('nesting 1000 deep is served', async (t) => {
    const s = session(t);
    await s.send(nestedPing(1000));
    assert.deepEqual(await s.next(), { jsonrpc: '2.0', id: 1, result: {} });
    await endsCleanly(s);
  });

  test('nesting 1001 deep ends the session', async (t) => {
    const s = session(t);
    await s.send(nestedPing(1001));
    await failsSession(s);
  });
});

describe('per-request revision', () => {
  const meta = (revision, extra = { [META_CAPABILITIES]: {} }) => ({
    _meta: { [META_REVISION]: revision, ...extra },
  });

  test('serves listing, calls and discovery without a handshake', async (t) => {
    const s = session(t);

    const list = await s.request('tools/list', meta('2026-07-28'));
    assert.equal(list.result.resultType, 'complete');
    assert.deepEqual(list.result._meta, { [META_SERVER_INFO]: SERVER_INFO });
    assert.deepEqual(list.result.tools, TOOLS);

    const call = await s.request('tools/call', {
      name: 'garmin_status',
      arguments: { x: 1 },
      ...meta('2026-07-28'),
    });
    assert.equal(call.result.resultType, 'complete');
    assert.deepEqual(call.result.content, [
      {
        type: 'text',
        text: 'validating "arguments": validating root: unexpected additional properties ["x"]',
      },
    ]);
    assert.equal(call.result.isError, true);

    const discover = await s.request('server/discover', meta('2026-07-28'));
    assert.ok(discover.result, JSON.stringify(discover));
    assert.equal(discover.result.resultType, 'complete');
    assert.deepEqual(discover.result._meta?.[META_SERVER_INFO], SERVER_INFO);

    await endsCleanly(s);
  });

  test('refusals', async (t) => {
    const s = session(t);
    const cases = [
      [
        'tools/list',
        meta('2026-07-28', {}),
        { code: -32602, message: 'missing or invalid _meta field "io.modelcontextprotocol/clientCapabilities"' },
      ],
      [
        'tools/list',
        meta('2027-01-01'),
        {
          code: -32022,
          message: 'unsupported protocol version',
          data: { supported: KNOWN_REVISIONS, requested: '2027-01-01' },
        },
      ],
      ['ping', meta('2026-07-28'), { code: -32601, message: '"ping" is not supported in the new protocol' }],
      [
        'initialize',
        meta('2026-07-28'),
        { code: -32601, message: '"initialize" is not supported in the new protocol' },
      ],
    ];
    for (const [method, params, error] of cases) {
      const res = await s.request(method, params);
      assert.deepEqual(res.error, error, `${method} ${JSON.stringify(params)}`);
    }
    await endsCleanly(s);
  });

  test('server/discover needs the per-request revision', async (t) => {
    const s = session(t);
    await s.initialize('2025-11-25');
    const res = await s.request('server/discover', {});
    assert.deepEqual(res.error, {
      code: -32601,
      message: '"server/discover" is only supported in protocol version >= 2026-07-28',
    });
    await endsCleanly(s);
  });
});

describe('after the handshake', () => {
  test('listing: five tools sorted by name, exactly as derived, on one page', async (t) => {
    const s = session(t);
    await s.initialize('2025-06-18');
    await s.send({ jsonrpc: '2.0', id: 2, method: 'tools/list', params: {} });
    const line = await s.nextLine();
    const res = JSON.parse(line).result;
    assert.equal(res.nextCursor, undefined);
    assert.equal(res.ttlMs, 0);
    assert.equal(res.cacheScope, 'public');
    // Compared as text, so that member order counts too.
    assert.deepEqual(
      res.tools.map((tool) => JSON.stringify(tool)),
      TOOLS.map((tool) => JSON.stringify(tool)),
    );
    await endsCleanly(s);
  });

  test('protocol errors', async (t) => {
    const s = session(t);
    await s.initialize('2025-06-18');
    const cases = [
      ['tools/call', { name: 'GARMIN_STATUS', arguments: {} }, { code: -32602, message: 'unknown tool "GARMIN_STATUS"' }],
      ['tools/call', { name: 'nope' }, { code: -32602, message: 'unknown tool "nope"' }],
      ['foo/bar', {}, { code: -32601, message: 'method not found: "foo/bar"' }],
    ];
    for (const [method, params, error] of cases) {
      const res = await s.request(method, params);
      assert.deepEqual(res.error, error, `${method} ${JSON.stringify(params)}`);
    }
    assert.deepEqual((await s.request('logging/setLevel', { level: 'debug' })).result, {});
    assert.deepEqual((await s.request('ping')).result, {});
    await endsCleanly(s);
  });

  test('argument failures are tool results with the checker message', async (t) => {
    const s = session(t);
    await s.initialize('2025-06-18');
    const range = { start_date: '2024-01-01', end_date: '2024-01-31' };
    const v = 'validating "arguments": validating root: ';
    const cases = [
      ['garmin_status', { x: 1 }, v + 'unexpected additional properties ["x"]'],
      ['list_activities', {}, v + 'required: missing properties: ["start_date" "end_date"]'],
      ['list_activities', { end_date: '2024-01-31' }, v + 'required: missing properties: ["start_date"]'],
      [
        'list_activities',
        { Start_date: '2024-01-01', end_date: '2024-01-31' },
        v + 'unexpected additional properties ["Start_date"]',
      ],
      [
        'list_activities',
        { ...range, limit: null },
        v + 'validating /properties/limit: type: <nil> has type "null", want "integer"',
      ],
      [
        'list_activities',
        { ...range, limit: 10.5 },
        v + 'validating /properties/limit: type: 10.5 has type "number", want "integer"',
      ],
      [
        'list_activities',
        { ...range, sport: true },
        v + 'validating /properties/sport: type: true has type "boolean", want "string"',
      ],
      ['activity_summary', { ...range, offset: 0 }, v + 'unexpected additional properties ["offset"]'],
      // Bounds come before the credential store, so these need no key.
      ['list_activities', { ...range, limit: 51 }, 'Use a nonnegative offset up to 10000000 and a limit from 1 to 50.'],
      ['list_activities', { ...range, offset: -1 }, 'Use a nonnegative offset up to 10000000 and a limit from 1 to 50.'],
      ['list_activities', { start_date: '2024-02-30', end_date: '2024-03-01' }, 'Use calendar dates in YYYY-MM-DD format.'],
      [
        'activity_summary',
        { start_date: '2024-02-01', end_date: '2024-01-31' },
        'The end date must be on or after the start date.',
      ],
    ];
    for (const [name, args, text] of cases) {
      const res = await s.request('tools/call', { name, arguments: args });
      assert.deepEqual(res.result, toolError(text), `${name} ${JSON.stringify(args)}`);
    }

    const notObject = await s.request('tools/call', { name: 'garmin_status', arguments: [1] });
    assert.equal(notObject.result.isError, true);
    assert.match(notObject.result.content[0].text, /^validating "arguments": unmarshaling arguments: ./);
    await endsCleanly(s);
  });
});

// The lane runs the server with an empty credential store: a private keyring
// on Linux, a fresh Wine prefix for Windows.
describe('with an empty credential store', () => {
  test('garmin_status reports no key and today\'s date, with or without arguments', async (t) => {
    const s = session(t);
    await s.initialize('2025-06-18');
    for (const params of [{ name: 'garmin_status' }, { name: 'garmin_status', arguments: null }, { name: 'garmin_status', arguments: {} }]) {
      const before = localDate();
      const res = await s.request('tools/call', params);
      const after = localDate();
      const text = res.result.content?.[0]?.text;
      assert.ok([before, after].some((d) => text === `{"key_saved":false,"local_date":"${d}"}`), JSON.stringify(res));
      assert.deepEqual(res.result, {
        content: [{ type: 'text', text }],
        structuredContent: JSON.parse(text),
      });
    }
    await endsCleanly(s);
  });

  test('queries stop at the missing key; 10.0 counts as an integer', async (t) => {
    const s = session(t);
    await s.initialize('2025-06-18');
    const noKey = toolError('No key is saved. Use connect_garmin and paste your key in the private desktop window.');
    const range = { start_date: '2024-01-01', end_date: '2024-01-31' };
    for (const [name, args] of [
      ['list_activities', { ...range, limit: 10.0, offset: 0 }],
      ['list_activities', { ...range, limit: 0, sport: 'running' }],
      ['activity_summary', range],
    ]) {
      // 10.0 must reach the server as written, not as the 10 that JSON.stringify makes.
      const body = JSON.stringify({ jsonrpc: '2.0', id: 99, method: 'tools/call', params: { name, arguments: args } });
      await s.send(body.replace('"limit":10,', '"limit":10.0,') + '\n');
      assert.deepEqual((await s.next()).result, noKey, `${name} ${JSON.stringify(args)}`);
    }
    await endsCleanly(s);
  });
});

describe('without a reachable credential store', () => {
  const skip = underWine && 'Linux only';
  test('garmin_status fails with the store text and shows no date', { skip }, async (t) => {
    // No session bus and no display: libsecret has nothing to talk to. The
    // runtime folder is an empty one, so that the server's own search for a
    // desktop's bus finds nothing either.
    const runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'stridemark-runtime-'));
    t.after(() => fs.rmSync(runtime, { recursive: true, force: true }));
    const env = { PATH: process.env.PATH, HOME: process.env.HOME || '/root', XDG_RUNTIME_DIR: runtime };
    const s = session(t, { env });
    await s.initialize('2025-06-18');
    const res = await s.request('tools/call', { name: 'garmin_status', arguments: {} });
    assert.deepEqual(res.result, toolError('Could not open the operating system credential store.'));
    await endsCleanly(s);
  });
});
