// Start-up and round-trip benchmark of the server over its stdio pipes.
//
//   node bench/startup/run.mjs [--runs N] [--calls N] [--smoke] [BINARY...]
//
// For each binary (default build/linux/stridemark) and for a bare C program
// that answers canned lines, runs N sessions (default 20; in rounds, one
// session of each binary per round) and prints the median over sessions of:
//   init       spawn to the initialize answer
//   list       tools/list round trip
//   call p50   median round trip of CALLS (default 1000) sequential tools/call
//              requests that fail the argument check
//   session    wall time of those calls
//   cpu        the server's user+sys CPU time for the whole session
//   peak rss   VmHWM, read just before stdin is closed
// Never asserts on times. --smoke makes one short session per binary and only
// checks that every answer arrived and the server exited with 0.

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { RawSession } from '../../e2e/lib/server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');

const opts = { runs: 20, calls: 1000, smoke: false, bins: [] };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i++) {
  const a = argv[i];
  if (a === '--runs') opts.runs = Number(argv[++i]);
  else if (a === '--calls') opts.calls = Number(argv[++i]);
  else if (a === '--smoke') opts.smoke = true;
  else opts.bins.push(path.resolve(a));
}
if (opts.smoke) {
  opts.runs = 1;
  opts.calls = 10;
}
if (opts.bins.length === 0) opts.bins.push(path.join(root, 'build/linux/stridemark'));

const clockTick = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

function buildCanned() {
  const out = path.join(root, 'build/bench-startup/canned');
  const src = path.join(here, 'canned.c');
  fs.mkdirSync(path.dirname(out), { recursive: true });
  if (!fs.existsSync(out) || fs.statSync(out).mtimeMs < fs.statSync(src).mtimeMs) {
    execFileSync('cc', ['-O2', '-o', out, src]);
  }
  return out;
}

// The child's CPU time in ms (utime + stime, all threads) and VmHWM in KiB.
function procStats(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const cpuMs = ((Number(fields[11]) + Number(fields[12])) * 1000) / clockTick;
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const hwm = Number(/VmHWM:\s+(\d+) kB/.exec(status)?.[1] ?? NaN);
  return { cpuMs, hwmKiB: hwm };
}

const now = () => Number(process.hrtime.bigint()) / 1e6; // ms

// One session of BIN, started and spoken to as the e2e suite does
// (e2e/lib/server.mjs).
async function session(bin, calls) {
  const t0 = now();
  const server = new RawSession({ bin, env: process.env });
  try {
    return await measure(server, bin, calls, t0);
  } finally {
    server.kill();
  }
}

async function measure(server, bin, calls, t0) {
  const init = await server.request('initialize', {
    protocolVersion: '2025-06-18',
    capabilities: {},
    clientInfo: { name: 'bench', version: '1' },
  });
  const initMs = now() - t0;
  if (!init.result) throw new Error(`initialize failed: ${JSON.stringify(init)}`);
  await server.send({ jsonrpc: '2.0', method: 'notifications/initialized' });

  let t = now();
  const list = await server.request('tools/list', {});
  const listMs = now() - t;
  if (!list.result?.tools?.length) throw new Error(`tools/list failed: ${JSON.stringify(list)}`);

  const rtts = [];
  const s0 = now();
  for (let i = 0; i < calls; i++) {
    t = now();
    const id = server.nextId;
    const res = await server.request('tools/call', { name: 'garmin_status', arguments: { x: 1 } });
    rtts.push(now() - t);
    if (res.id !== id || res.result?.isError !== true) {
      throw new Error(`unexpected answer to call ${i}: ${JSON.stringify(res)}`);
    }
  }
  const sessionMs = now() - s0;
  const { cpuMs, hwmKiB } = procStats(server.child.pid);
  const { code, stderr } = await server.end();
  if (code !== 0) throw new Error(`${bin} exited with ${code}`);
  if (stderr !== '') throw new Error(`${bin} wrote to stderr: ${stderr}`);
  return { initMs, listMs, callP50Ms: median(rtts), sessionMs, cpuMs, hwmKiB };
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

function summarize(bin, runs) {
  const col = (k) => median(runs.map((r) => r[k]));
  return {
    name: path.relative(root, bin) || bin,
    init: col('initMs'),
    list: col('listMs'),
    call: col('callP50Ms'),
    session: col('sessionMs'),
    cpu: col('cpuMs'),
    rss: col('hwmKiB'),
  };
}

function table(rows) {
  const head = ['binary', 'init ms', 'list ms', 'call p50 us', `${opts.calls} calls ms`, 'cpu ms', 'peak rss KiB'];
  const body = rows.map((r) => [
    r.name,
    r.init.toFixed(2),
    r.list.toFixed(3),
    (r.call * 1000).toFixed(1),
    r.session.toFixed(1),
    r.cpu.toFixed(0),
    String(r.rss),
  ]);
  const widths = head.map((h, i) => Math.max(h.length, ...body.map((b) => b[i].length)));
  const fmt = (cells) => cells.map((c, i) => (i === 0 ? c.padEnd(widths[i]) : c.padStart(widths[i]))).join('  ');
  console.log(fmt(head));
  for (const b of body) console.log(fmt(b));
}

// Sessions are paired: each round runs every binary once, so that the load
// of a shared machine falls on all of them alike.
const bins = [...opts.bins, buildCanned()];
const runs = bins.map(() => []);
const broken = bins.map(() => null);
for (let i = 0; i < opts.runs; i++) {
  for (const [b, bin] of bins.entries()) {
    if (broken[b]) continue;
    try {
      runs[b].push(await session(bin, opts.calls));
    } catch (err) {
      broken[b] = err;
    }
  }
}
const rows = [];
let failed = 0;
for (const [b, bin] of bins.entries()) {
  if (broken[b]) {
    failed++;
    console.log(`${path.relative(root, bin)}: ${broken[b].message}`);
  } else {
    rows.push(summarize(bin, runs[b]));
  }
}
console.log(`${opts.runs} session(s) per binary, paired in rounds, medians over sessions`);
table(rows);
const canned = rows.find((r) => r.name === path.relative(root, bins[bins.length - 1]));
if (canned) {
  for (const r of rows) {
    if (r !== canned) console.log(`${r.name}: init ${(r.init / canned.init).toFixed(2)}x the bare C program`);
  }
}
if (opts.smoke) console.log(`${bins.length - failed} passed, ${failed} failed, 0 skipped`);
process.exitCode = failed ? 1 : 0;
