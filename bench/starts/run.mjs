// Start-up stress driver: starts the server many times, several at once, as
// a host does, and counts the starts that end before they answer.
//
//   node bench/starts/run.mjs [--starts N] [--parallel N] BINARY
//   (bench/starts/run.sh sets up a Wine prefix for a .exe and calls this)
//
// Each start is sent `initialize` and, once answered, one `tools/call` that
// fails the argument check (no credential store, no network); then its input
// is closed. A start is good when both answers arrive and it exits with 0
// having written nothing to stderr. Any other start is printed with its exit
// status, the bytes it wrote, its stderr, and the lines a build with test
// hooks wrote to its STRIDEMARK_TEST_IO_TRACE file (which call failed and
// its error code). A .exe runs under `wine`, in the WINEPREFIX of the
// environment. Prints a summary line; exits 1 when any start failed.
import { spawn } from 'node:child_process';
import { runsUnderWine, serverCommand } from '../../e2e/lib/server.mjs';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const opts = { starts: 10000, parallel: 4, bin: '' };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i++) {
  if (argv[i] === '--starts') opts.starts = Number(argv[++i]);
  else if (argv[i] === '--parallel') opts.parallel = Number(argv[++i]);
  else opts.bin = path.resolve(argv[i]);
}
if (!opts.bin) {
  console.error('usage: run.mjs [--starts N] [--parallel N] BINARY');
  process.exit(2);
}
const wine = runsUnderWine(opts.bin);
const traceDir = fs.mkdtempSync(path.join(os.tmpdir(), 'stridemark-starts-'));
const windowsPath = (p) => 'Z:' + p.replaceAll('/', '\\');

const initialize = {
  jsonrpc: '2.0', id: 1, method: 'initialize',
  params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'starts', version: '1' } },
};
const call = { jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'list_activities', arguments: {} } };

// One start; resolves with what happened.
function start(n) {
  return new Promise((resolve) => {
    const trace = path.join(traceDir, `start-${n}.txt`);
    const env = { ...process.env, STRIDEMARK_TEST_IO_TRACE: wine ? windowsPath(trace) : trace };
    const c = serverCommand(opts.bin);
    const child = spawn(c.command, c.args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    const began = Date.now();
    let out = '';
    let err = '';
    let answered = 0;
    const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
    child.stdin.on('error', () => {});
    child.stdout.on('data', (d) => {
      out += d;
      for (;;) {
        const nl = out.indexOf('\n');
        if (nl < 0) break;
        const line = out.slice(0, nl);
        out = out.slice(nl + 1);
        let id;
        try { id = JSON.parse(line).id; } catch { id = undefined; }
        if (id === 1) {
          answered = 1;
          child.stdin.write(JSON.stringify(call) + '\n');
        } else if (id === 2) {
          answered = 2;
          child.stdin.end();
        }
      }
    });
    child.stderr.on('data', (d) => { err += d; });
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      let traced = '';
      try { traced = fs.readFileSync(trace, 'utf8').trim(); fs.rmSync(trace); } catch {}
      resolve({ n, code, signal, answered, stderr: err.trim(), traced, ms: Date.now() - began });
    });
    child.stdin.write(JSON.stringify(initialize) + '\n');
  });
}

let next = 0;
let good = 0;
const failures = [];
const times = [];
async function worker() {
  while (next < opts.starts) {
    const r = await start(next++);
    times.push(r.ms);
    // Wine writes its own notes to stderr when WINEDEBUG allows; the program
    // itself writes none.
    if (r.code === 0 && r.answered === 2 && (wine || r.stderr === '')) {
      good++;
    } else {
      failures.push(r);
      console.log(`start ${r.n}: exit ${r.code ?? r.signal}, answered ${r.answered} of 2` +
        (r.traced ? `, traced: ${r.traced.replaceAll('\n', '; ')}` : '') +
        (r.stderr ? `, stderr: ${r.stderr.slice(0, 300)}` : ''));
    }
    const done = good + failures.length;
    if (done % 500 === 0) console.log(`${done} starts, ${failures.length} failed`);
  }
}
const began = Date.now();
await Promise.all(Array.from({ length: opts.parallel }, worker));
times.sort((a, b) => a - b);
const secs = ((Date.now() - began) / 1000).toFixed(0);
console.log(`${path.basename(opts.bin)}: ${good + failures.length} starts (${opts.parallel} at once) in ${secs} s, ` +
  `median ${times[times.length >> 1]} ms; ${good} answered, ${failures.length} failed`);
fs.rmSync(traceDir, { recursive: true, force: true });
process.exit(failures.length === 0 ? 0 : 1);
