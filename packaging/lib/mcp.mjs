// Asks a Stridemark server over stdio what a host would ask first:
// initialize, then tools/list. A Windows .exe runs under Wine.

import { spawn } from 'node:child_process';

// Wine pays seconds for its first process start in a prefix.
const TIMEOUT_MS = 90_000;

const INITIALIZE = {
  jsonrpc: '2.0',
  id: 1,
  method: 'initialize',
  params: {
    protocolVersion: '2025-06-18',
    capabilities: {},
    clientInfo: { name: 'stridemark-packaging', version: '1' },
  },
};

// command(BIN) → { command, args } to start BIN, under Wine for an .exe.
export function command(bin, args = []) {
  if (bin.toLowerCase().endsWith('.exe')) {
    return { command: process.env.WINE || 'wine', args: [bin, ...args] };
  }
  return { command: bin, args };
}

// Starts `cmd` with `args`, sends initialize, the initialized notice and
// tools/list (following nextCursor), then closes stdin and waits for the
// exit. Resolves to { serverInfo, protocolVersion, tools, exitCode, stderr }.
// Rejects when the server answers with an error, sends something that is not
// a JSON line, exits early or takes longer than the time limit.
export function ask(cmd, args = [], env = process.env) {
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, args, {
      env: { WINEDEBUG: '-all', ...env },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    let out = Buffer.alloc(0);
    let stderr = '';
    let settled = false;
    let nextId = 2;
    const result = { tools: [] };

    const fail = (why) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      child.kill('SIGKILL');
      reject(new Error(`${cmd}: ${why}${stderr ? `; stderr: ${stderr.trim()}` : ''}`));
    };
    const timer = setTimeout(() => fail(`no answer within ${TIMEOUT_MS} ms`), TIMEOUT_MS);
    const send = (msg) => child.stdin.write(JSON.stringify(msg) + '\n');
    const listTools = (cursor) =>
      send({
        jsonrpc: '2.0',
        id: nextId++,
        method: 'tools/list',
        ...(cursor ? { params: { cursor } } : {}),
      });

    const onMessage = (msg) => {
      if (msg.error) return fail(`answered ${JSON.stringify(msg.error)}`);
      if (msg.id === 1) {
        result.serverInfo = msg.result.serverInfo;
        result.protocolVersion = msg.result.protocolVersion;
        send({ jsonrpc: '2.0', method: 'notifications/initialized' });
        listTools();
      } else if (typeof msg.id === 'number') {
        result.tools.push(...msg.result.tools);
        if (msg.result.nextCursor) listTools(msg.result.nextCursor);
        else child.stdin.end();
      }
    };

    child.on('error', (e) => fail(`cannot start: ${e.message}`));
    child.stdin.on('error', () => {}); // reported as an early exit instead
    child.stderr.on('data', (chunk) => (stderr += chunk));
    child.stdout.on('data', (chunk) => {
      out = Buffer.concat([out, chunk]);
      let nl;
      while ((nl = out.indexOf(0x0a)) >= 0) {
        const line = out.subarray(0, nl).toString('utf8');
        out = out.subarray(nl + 1);
        let msg;
        try {
          msg = JSON.parse(line);
        } catch {
          return fail(`wrote a line that is not JSON: ${line.slice(0, 200)}`);
        }
        onMessage(msg);
      }
    });
    child.on('close', (code, signal) => {
      if (settled) return;
      if (!result.serverInfo || child.stdin.writable) {
        return fail(`exited (${signal || code}) before answering initialize and tools/list`);
      }
      settled = true;
      clearTimeout(timer);
      resolve({ ...result, exitCode: code, stderr });
    });

    send(INITIALIZE);
  });
}

// askBinary(BIN) is ask() for a binary path, under Wine for an .exe.
export function askBinary(bin) {
  const c = command(bin);
  return ask(c.command, c.args);
}
