// One batch (revision 2025-03-26) of many garmin_status calls: the most
// threads the kernel shows at once (sampled every 2 ms), the peak address
// space (VmPeak; each call thread not yet joined keeps its 8 MiB stack
// reserved, alive or not) and the peak RSS, and how long the answer took.
// Run it under tests/keyring/with_keyring.sh for a store that answers.
//
//   node bench/batch/run.mjs SERVER_BINARY [calls]
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { createInterface } from "node:readline";

const bin = process.argv[2];
const calls = Number(process.argv[3] ?? 150000);
if (!bin) {
  console.error("usage: node bench/batch/run.mjs SERVER_BINARY [calls]");
  process.exit(2);
}

const server = spawn(bin, [], { stdio: ["pipe", "pipe", "ignore"] });
const exit = new Promise((resolve) => server.on("exit", (code, signal) => resolve({ code, signal })));
const lines = createInterface({ input: server.stdout, crlfDelay: Infinity });
const next = () => new Promise((resolve) => lines.once("line", resolve));
const field = (status, name) => Number(new RegExp(`${name}:\\s+(\\d+)`).exec(status)?.[1] ?? 0);

server.stdin.write(JSON.stringify({ jsonrpc: "2.0", id: 0, method: "initialize", params: { protocolVersion: "2025-03-26", capabilities: {}, clientInfo: { name: "batch", version: "1" } } }) + "\n");
await next();
server.stdin.write(JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }) + "\n");
const idle = readFileSync(`/proc/${server.pid}/status`, "utf8");

const batch = [];
for (let i = 1; i <= calls; i++) batch.push({ jsonrpc: "2.0", id: i, method: "tools/call", params: { name: "garmin_status", arguments: {} } });
let threads = 0;
let done = false;
const sampler = (async () => {
  while (!done) {
    try { threads = Math.max(threads, field(readFileSync(`/proc/${server.pid}/status`, "utf8"), "Threads")); } catch {}
    await new Promise((r) => setTimeout(r, 2));
  }
})();
const started = process.hrtime.bigint();
const answered = next();
server.stdin.write(JSON.stringify(batch) + "\n");
const line = await answered;
const ms = Number(process.hrtime.bigint() - started) / 1e6;
const status = readFileSync(`/proc/${server.pid}/status`, "utf8");
done = true;
await sampler;
const answers = JSON.parse(line).length;
const mib = (kib) => (kib / 1024).toFixed(0);
console.log(`${calls} calls, ${answers} answers in ${(ms / 1000).toFixed(1)} s; threads at most ${threads} (sampled); ` +
  `VmPeak ${mib(field(status, "VmPeak"))} MiB (idle ${mib(field(idle, "VmSize"))} MiB), VmHWM ${mib(field(status, "VmHWM"))} MiB`);
server.stdin.end();
const { code } = await exit;
console.log(`exit ${code}`);
