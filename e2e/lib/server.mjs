// Starting a Stridemark server and speaking JSON-RPC to it over its pipes,
// the one way the e2e suite, the host lane, the benchmark drivers and the
// packaging checks all do it. Only Node's own modules: any of them may
// import this file.
//
// A Windows .exe runs under Wine (WINE names the wine command, default
// "wine"), with the caller's WINEPREFIX. The e2e suite's server is the one
// STRIDEMARK_BIN names.

import { spawn } from 'node:child_process';
import path from 'node:path';

// Whether FILE is started under Wine: a Windows program.
export function runsUnderWine(file) {
  return file.toLowerCase().endsWith('.exe');
}

// serverCommand(FILE, ARGS) → { command, args } that start FILE with ARGS,
// under Wine for an .exe.
export function serverCommand(file, args = []) {
  if (runsUnderWine(file)) return { command: process.env.WINE || 'wine', args: [file, ...args] };
  return { command: file, args };
}

// Wine pays for a process start and for each pipe wake-up, so allow more.
export function waitFor(file) {
  return runsUnderWine(file) ? 60_000 : 20_000;
}

export const bin = process.env.STRIDEMARK_BIN
  ? path.resolve(process.env.STRIDEMARK_BIN)
  : undefined;
export const underWine = !!bin && runsUnderWine(bin);
export const WAIT_MS = bin ? waitFor(bin) : 20_000;

// The e2e suite's server with ARGS.
export function command(args = []) {
  if (!bin) throw new Error('set STRIDEMARK_BIN to the server binary');
  return serverCommand(bin, args);
}

export function serverEnv(extra = {}) {
  return { ...process.env, WINEDEBUG: '-all', ...extra };
}

// The local calendar date, as the server should report it.
export function localDate(d = new Date()) {
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms waiting for ${what}`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// One server process with pipes on all three streams. Output is split into
// lines as it arrives; every line must end in a bare line feed. OPTIONS:
// bin (the e2e suite's by default), args, env, waitMs (how long each wait
// lasts unless told otherwise). A program that cannot be started ends the
// session at once, with closed.error saying why.
export class RawSession {
  constructor({ bin: file = bin, args = [], env = serverEnv(), waitMs } = {}) {
    if (!file) throw new Error('set STRIDEMARK_BIN to the server binary');
    const c = serverCommand(file, args);
    this.waitMs = waitMs ?? waitFor(file);
    this.child = spawn(c.command, c.args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.stdout = Buffer.alloc(0);
    this.stderr = '';
    this.lines = [];
    this.waiters = [];
    this.nextId = 1;
    this.child.stdin.on('error', () => {}); // the server may exit before reading all input
    this.child.stdout.on('data', (chunk) => {
      this.stdout = Buffer.concat([this.stdout, chunk]);
      let nl;
      while ((nl = this.stdout.indexOf(0x0a)) >= 0) {
        this.lines.push(this.stdout.subarray(0, nl).toString('utf8'));
        this.stdout = this.stdout.subarray(nl + 1);
      }
      this.wake();
    });
    this.child.stderr.on('data', (chunk) => {
      this.stderr += chunk.toString('utf8');
    });
    this.exit = new Promise((resolve) => {
      const ended = (closed) => {
        if (this.closed) return;
        this.closed = closed;
        this.wake();
        resolve(this.closed);
      };
      this.child.on('error', (e) => ended({ code: null, signal: null, error: e.message }));
      this.child.on('close', (code, signal) => ended({ code, signal }));
    });
  }

  wake() {
    const w = this.waiters;
    this.waiters = [];
    for (const f of w) f();
  }

  // Writes a message (an object is written as one JSON line) or raw text.
  send(message) {
    const data = typeof message === 'string' || Buffer.isBuffer(message)
      ? message
      : JSON.stringify(message) + '\n';
    return new Promise((resolve) => this.child.stdin.write(data, () => resolve()));
  }

  // The next output line, unparsed. Fails if the server ends without one.
  async nextLine(ms = this.waitMs) {
    const got = new Promise((resolve, reject) => {
      const check = () => {
        if (this.lines.length > 0) return resolve(this.lines.shift());
        if (this.closed) {
          return reject(new Error(`server exited (${JSON.stringify(this.closed)}) ` +
            `without another line; stderr: ${JSON.stringify(this.stderr)}`));
        }
        this.waiters.push(check);
      };
      check();
    });
    return withTimeout(got, ms, 'a line from the server');
  }

  async next(ms) {
    const line = await this.nextLine(ms);
    if (line.endsWith('\r')) throw new Error(`line ends in CR LF: ${JSON.stringify(line)}`);
    return JSON.parse(line);
  }

  // Sends a request and returns the whole response message.
  async request(method, params, id = this.nextId++) {
    const msg = { jsonrpc: '2.0', id, method };
    if (params !== undefined) msg.params = params;
    await this.send(msg);
    return this.next();
  }

  async initialize(protocolVersion = '2025-06-18', clientName = 'stridemark-e2e') {
    const res = await this.request('initialize', {
      protocolVersion,
      capabilities: {},
      clientInfo: { name: clientName, version: '1' },
    });
    await this.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
    return res;
  }

  // Closes stdin and waits for the exit. Returns { code, signal, stderr, rest }
  // where rest holds the output lines not yet taken.
  async end(ms = this.waitMs) {
    this.child.stdin.end();
    return this.waitExit(ms);
  }

  // Waits for the server to exit on its own, stdin left open.
  async waitExit(ms = this.waitMs) {
    const { code, signal } = await withTimeout(this.exit, ms, 'the server to exit');
    const rest = [...this.lines];
    if (this.stdout.length > 0) rest.push(this.stdout.toString('utf8'));
    return { code, signal, stderr: this.stderr, rest };
  }

  kill() {
    if (!this.closed) this.child.kill('SIGKILL');
  }
}

// Starts a session that is killed when the test ends, whatever happened.
export function session(t, options) {
  const s = new RawSession(options);
  t.after(() => s.kill());
  return s;
}
