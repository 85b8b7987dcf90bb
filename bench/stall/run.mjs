// A Garmin that accepts connections and never answers, and a host that
// sends one batch of many list_activities calls, waits, then closes the
// server's input: how long the server takes to end, and with what status.
// Needs a build with test hooks (the Garmin address) and a private keyring:
//
//   tests/keyring/with_keyring.sh node bench/stall/run.mjs build/linux-test/stridemark [calls] [waitSeconds]
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { createInterface } from "node:readline";
import { saveFakeKey } from "../lib/session.mjs";

const bin = process.argv[2];
const calls = Number(process.argv[3] ?? 5000);
const waitSeconds = Number(process.argv[4] ?? 30);
if (!bin) {
  console.error("usage: node bench/stall/run.mjs SERVER_BINARY [calls] [waitSeconds]");
  process.exit(2);
}

const held = [];
let connections = 0;
const garmin = createServer((socket) => {
  connections++;
  held.push(socket);
  socket.on("error", () => {});
  socket.resume();  // read the request, never answer
});
await new Promise((r) => garmin.listen(0, "127.0.0.1", r));
const base = `http://127.0.0.1:${garmin.address().port}`;
saveFakeKey();

const server = spawn(bin, [], { env: { ...process.env, STRIDEMARK_GARMIN_BASE_URL: base }, stdio: ["pipe", "pipe", "ignore"] });
const exited = new Promise((resolve) => server.on("exit", (code, signal) => resolve({ code, signal })));
let answers = 0;
createInterface({ input: server.stdout }).on("line", () => answers++);
// 2025-03-26 still takes batches.
server.stdin.write(JSON.stringify({ jsonrpc: "2.0", id: 0, method: "initialize", params: { protocolVersion: "2025-03-26", capabilities: {}, clientInfo: { name: "stall", version: "1" } } }) + "\n");
const batch = [];
for (let i = 1; i <= calls; i++) {
  batch.push({ jsonrpc: "2.0", id: i, method: "tools/call", params: { name: "list_activities", arguments: { start_date: "2025-01-01", end_date: "2025-01-31" } } });
}
server.stdin.write(JSON.stringify(batch) + "\n");
await new Promise((r) => setTimeout(r, waitSeconds * 1000));
console.log(`${calls} calls; after ${waitSeconds} s: ${connections} connections to Garmin, ${answers} lines answered`);

const started = process.hrtime.bigint();
server.stdin.end();
const timeout = setTimeout(() => console.log("still running 60 s after the end of input"), 60000);
const { code, signal } = await exited;
clearTimeout(timeout);
console.log(`ended ${(Number(process.hrtime.bigint() - started) / 1e6).toFixed(0)} ms after the end of input, status ${code}${signal ? ` signal ${signal}` : ""}`);
for (const s of held) s.destroy();
garmin.close();
