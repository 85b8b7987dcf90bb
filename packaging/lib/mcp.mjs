// Asks a Stridemark server over stdio what a host would ask first:
// initialize, then tools/list. A Windows .exe runs under Wine. The server is
// started and spoken to as the e2e suite does (e2e/lib/server.mjs).

import { RawSession, serverCommand } from '../../e2e/lib/server.mjs';

// Wine pays seconds for its first process start in a prefix.
const TIMEOUT_MS = 90_000;

const INITIALIZE_PARAMS = {
  protocolVersion: '2025-06-18',
  capabilities: {},
  clientInfo: { name: 'stridemark-packaging', version: '1' },
};

// command(BIN) → { command, args } to start BIN, under Wine for an .exe.
export const command = serverCommand;

// Starts FILE with ARGS (under Wine for an .exe), sends initialize, the
// initialized notice and tools/list (following nextCursor), then closes stdin
// and waits for the exit. Resolves to { serverInfo, protocolVersion, tools,
// exitCode, stderr }. Rejects when the server answers with an error, sends
// something that is not a JSON line, exits early or takes longer than the
// time limit.
export async function ask(file, args = [], env = process.env) {
  const deadline = Date.now() + TIMEOUT_MS;
  const left = () => Math.max(0, deadline - Date.now());
  const s = new RawSession({ bin: file, args, env: { WINEDEBUG: '-all', ...env } });
  const failure = (why) => {
    s.kill();
    return new Error(`${file}: ${why}${s.stderr ? `; stderr: ${s.stderr.trim()}` : ''}`);
  };
  const early = () => (s.closed.error
    ? `cannot start: ${s.closed.error}`
    : `exited (${s.closed.signal || s.closed.code}) before answering initialize and tools/list`);
  let nextId = 1;
  const request = async (method, params) => {
    await s.send({ jsonrpc: '2.0', id: nextId++, method, ...(params ? { params } : {}) });
    let line;
    try {
      line = await s.nextLine(left());
    } catch {
      throw failure(s.closed ? early() : `no answer within ${TIMEOUT_MS} ms`);
    }
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      throw failure(`wrote a line that is not JSON: ${line.slice(0, 200)}`);
    }
    if (msg.error) throw failure(`answered ${JSON.stringify(msg.error)}`);
    return msg.result;
  };

  // Whatever goes wrong, the server does not outlive the question.
  try {
    const init = await request('initialize', INITIALIZE_PARAMS);
    await s.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
    const tools = [];
    let cursor;
    do {
      const page = await request('tools/list', cursor ? { cursor } : undefined);
      if (!Array.isArray(page?.tools)) throw failure(`answered tools/list without tools: ${JSON.stringify(page)}`);
      tools.push(...page.tools);
      cursor = page.nextCursor;
    } while (cursor);
    if (s.closed) throw failure(early());
    let end;
    try {
      end = await s.end(left());
    } catch {
      throw failure(`did not exit within ${TIMEOUT_MS} ms of its input's end`);
    }
    return {
      serverInfo: init?.serverInfo,
      protocolVersion: init?.protocolVersion,
      tools,
      exitCode: end.code,
      stderr: end.stderr,
    };
  } finally {
    s.kill();
  }
}

// askBinary(BIN) is ask() for a binary path, under Wine for an .exe.
export function askBinary(bin) {
  return ask(bin);
}
