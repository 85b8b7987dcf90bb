// What a host that ends the server with SIGTERM gets back, over pipes (a
// FIFO pair, as a shell or a C host gives) and over sockets (as Node gives):
//
//   cut      the host sends an answer of SIZE bytes ahead of 300 garmin_status
//            calls, lets the output fill, sends SIGTERM, pauses 0.5 s and then
//            reads 4 KiB every 2 ms: longest line, lines that are not one
//            whole JSON text, whether the output ends with a line end, status;
//   slow     the same host reading 4 KiB every 2 ms from the start and sending
//            SIGTERM after 50 ms of it (no pause);
//   partial  2000 pings of 1 KB, the host never reads, SIGTERM: exit status
//            and milliseconds from the signal to the end.
//
//   node bench/signals/run.mjs SERVER_BINARY [runs]
import { spawn, execFileSync } from "node:child_process";
import { openSync, closeSync, readSync, writeSync, mkdtempSync, constants } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const bin = process.argv[2];
const runs = Number(process.argv[3] ?? 3);
if (!bin) {
  console.error("usage: node bench/signals/run.mjs SERVER_BINARY [runs]");
  process.exit(2);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The server on a FIFO pair: its stdout blocking, the host's ends
// non-blocking so that this one thread can pace them.
function onPipes() {
  const dir = mkdtempSync(join(tmpdir(), "stridemark-signals-"));
  const inPath = join(dir, "in"), outPath = join(dir, "out");
  execFileSync("mkfifo", [inPath, outPath]);
  const childIn = openSync(inPath, constants.O_RDONLY | constants.O_NONBLOCK);
  const hostIn = openSync(inPath, constants.O_WRONLY | constants.O_NONBLOCK);
  const hostOut = openSync(outPath, constants.O_RDONLY | constants.O_NONBLOCK);
  const childOut = openSync(outPath, constants.O_WRONLY);
  const child = spawn(bin, [], { stdio: [childIn, childOut, "ignore"] });
  closeSync(childIn);
  closeSync(childOut);
  let pending = Buffer.alloc(0);
  const pump = () => {
    while (pending.length > 0) {
      let n;
      try { n = writeSync(hostIn, pending); } catch (e) { if (e.code === "EAGAIN") return setTimeout(pump, 1); pending = Buffer.alloc(0); return; }
      pending = pending.subarray(n);
    }
  };
  const buf = Buffer.alloc(4096);
  return {
    child,
    write: (text) => { pending = Buffer.concat([pending, Buffer.from(text)]); pump(); },
    // Up to 4 KiB: a Buffer, null when nothing is there yet, or an empty one at the end.
    read: () => {
      try { return Buffer.from(buf.subarray(0, readSync(hostOut, buf, 0, 4096, null))); } catch (e) { if (e.code === "EAGAIN") return null; throw e; }
    },
    close: () => { closeSync(hostIn); closeSync(hostOut); },
  };
}

// The server on Node's own stdio: unix sockets.
function onSockets() {
  const child = spawn(bin, [], { stdio: ["pipe", "pipe", "ignore"] });
  child.stdin.on("error", () => {});
  child.stdout.pause();
  let ended = false;
  child.stdout.on("end", () => { ended = true; });
  return {
    child,
    write: (text) => child.stdin.write(text),
    read: () => {
      const b = child.stdout.read(4096) ?? (child.stdout.readableLength > 0 ? child.stdout.read() : null);
      if (b) return b;
      child.stdout.read(0);  // keep the stream reading
      return ended ? Buffer.alloc(0) : null;
    },
    close: () => child.stdin.destroy(),
  };
}

const exited = (child) => new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal, at: process.hrtime.bigint() })));

const initialize = (version) => JSON.stringify({ jsonrpc: "2.0", id: 0, method: "initialize", params: { protocolVersion: version, capabilities: {}, clientInfo: { name: "signals", version: "1" } } }) + "\n" +
  JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }) + "\n";

// Reads until the first line end (the answer to initialize): the server's
// signal handlers are in place from then on.
async function started(host, chunks) {
  for (let seen = ""; !seen.includes("\n"); await sleep(2)) {
    const b = host.read();
    if (b && b.length === 0) throw new Error("the server ended at once");
    if (b) { chunks.push(b); seen += b.toString("latin1"); }
  }
}

async function cutRun(host, size, pauseMs, sigAfterMs) {
  const exit = exited(host.child);
  const chunks = [];
  host.write(initialize("2025-06-18"));
  await started(host, chunks);
  let input = JSON.stringify({ jsonrpc: "2.0", id: "x".repeat(size), method: "ping" }) + "\n";
  for (let i = 1; i <= 300; i++) input += JSON.stringify({ jsonrpc: "2.0", id: i, method: "tools/call", params: { name: "garmin_status", arguments: {} } }) + "\n";
  host.write(input);
  let atEnd = false;
  const readFor = async (ms) => {
    const until = Date.now() + ms;
    while (!atEnd && Date.now() < until) {
      const b = host.read();
      if (b && b.length === 0) atEnd = true;
      else if (b) chunks.push(b);
      await sleep(2);
    }
  };
  if (sigAfterMs === undefined) {
    await sleep(300);  // the output fills
    host.child.kill("SIGTERM");
    await sleep(pauseMs);
  } else {
    await readFor(sigAfterMs);
    host.child.kill("SIGTERM");
  }
  await readFor(20000);
  const { code, signal } = await exit;
  host.close();
  const text = Buffer.concat(chunks).toString("latin1");
  const lines = text.split("\n");
  const last = lines.pop();
  let bad = 0;
  for (const l of lines) { try { JSON.parse(l); } catch { bad++; } }
  return { longest: Math.max(0, ...lines.map((l) => l.length), last.length), lines: lines.length, bad, cutEnd: last.length, code, signal };
}

async function partialRun(host) {
  const exit = exited(host.child);
  host.write(initialize("2025-06-18"));
  await started(host, []);
  let input = "";
  for (let i = 1; i <= 2000; i++) input += JSON.stringify({ jsonrpc: "2.0", id: `${i}-${"p".repeat(1000)}`, method: "ping" }) + "\n";
  host.write(input);
  await sleep(500);
  const signalled = process.hrtime.bigint();
  host.child.kill("SIGTERM");
  const { code, signal, at } = await exit;
  host.close();
  return { code, signal, ms: Number(at - signalled) / 1e6 };
}

for (const [kind, start, size] of [["pipes", onPipes, 100000], ["sockets", onSockets, 1000000]]) {
  for (let run = 1; run <= runs; run++) {
    const r = await cutRun(start(), size, 500);
    console.log(`${kind} cut run ${run}: answer ${size} B, longest line ${r.longest}, ${r.lines} lines, ${r.bad} not whole JSON, ${r.cutEnd} bytes after the last line end, status ${r.code}${r.signal ? " " + r.signal : ""}`);
  }
  for (let run = 1; run <= runs; run++) {
    const r = await cutRun(start(), size, 0, 50);
    console.log(`${kind} slow run ${run}: answer ${size} B, longest line ${r.longest}, ${r.lines} lines, ${r.bad} not whole JSON, ${r.cutEnd} bytes after the last line end, status ${r.code}${r.signal ? " " + r.signal : ""}`);
  }
  for (let run = 1; run <= runs; run++) {
    const r = await partialRun(start());
    console.log(`${kind} partial run ${run}: status ${r.code}${r.signal ? " " + r.signal : ""}, ended ${r.ms.toFixed(0)} ms after the signal`);
  }
}
