// The summary of 50000 activities (500 full pages of 100 and the empty one)
// against the local fake Garmin server, through the real MCP client path:
// total time, requests and connections the fake saw, and the server's peak
// RSS. Also the time list_activities adds to the fake's answer time.
//
//   tests/keyring/with_keyring.sh node bench/summary/run.mjs build/linux-test/stridemark
//
// Needs a build with test hooks (STRIDEMARK_GARMIN_BASE_URL) and a private
// keyring (the wrapper), where it saves the fake's key. Never asserts.
import { spawn, execFileSync } from "node:child_process";
import { readFileSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const bin = process.argv[2] ?? join(root, "build/linux-test/stridemark");

const portFile = join(mkdtempSync(join(tmpdir(), "stridemark-bench-")), "port");
const fake = spawn("node", [join(root, "tests/fake_garmin/fake_garmin.js"), "--port-file", portFile], {
  stdio: "ignore",
});
let port;
for (let i = 0; i < 200 && !port; i++) {
  await new Promise((r) => setTimeout(r, 25));
  try { port = readFileSync(portFile, "utf8").trim(); } catch {}
}
const base = `http://127.0.0.1:${port}`;
const control = async (path) => (await fetch(base + path)).json();

execFileSync("secret-tool", ["store", "--label=bench", "service", "Stridemark Desktop", "username", "personal-api-key"], {
  input: "test-key",
});

const server = spawn(bin, [], { env: { ...process.env, STRIDEMARK_GARMIN_BASE_URL: base }, stdio: ["pipe", "pipe", "ignore"] });
const lines = createInterface({ input: server.stdout });
const waiting = new Map();
lines.on("line", (l) => { const m = JSON.parse(l); waiting.get(m.id)?.(m); });
let nextId = 0;
const request = (method, params) => new Promise((resolve) => {
  const id = ++nextId;
  waiting.set(id, resolve);
  server.stdin.write(JSON.stringify({ jsonrpc: "2.0", id, method, params }) + "\n");
});
const call = (name, args) => request("tools/call", { name, arguments: args });
const peakRss = () => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${server.pid}/status`, "utf8"))[1]);

await request("initialize", { protocolVersion: "2025-11-25", capabilities: {}, clientInfo: { name: "bench", version: "1" } });

for (const count of [50000, 50001]) {
  await control("/_fake/reset");
  await control(`/_fake/account?activities=${count}&perDay=100&lastDate=2024-12-31`);
  const t0 = performance.now();
  const r = await call("activity_summary", { start_date: "2000-01-01", end_date: "2024-12-31" });
  const ms = performance.now() - t0;
  const stats = await control("/_fake/stats");
  const text = r.result.content[0].text;
  console.log(`summary of ${count}: ${ms.toFixed(0)} ms, ${stats.requests} requests on ${stats.garminConnections} connection(s), ` +
    `peak RSS ${(peakRss() / 1024).toFixed(1)} MiB: ${text.slice(0, 90)}`);
}

// list_activities: the server's own share of a call's time.
await control("/_fake/reset");
await control("/_fake/account?activities=100&perDay=100&lastDate=2024-12-31");
const own = [];
for (let i = 0; i < 50; i++) {
  const t0 = performance.now();
  await call("list_activities", { start_date: "2024-01-01", end_date: "2024-12-31", limit: 10 });
  const total = performance.now() - t0;
  const t1 = performance.now();
  await fetch(`${base}/personalapitoken-service/personal-api/personal-api-key/token`, { method: "POST", headers: { Authorization: "ApiKey test-key" } });
  await fetch(`${base}/activitylist-service/activities/search/activities?endDate=2024-12-31&excludeChildren=true&limit=11&start=0&startDate=2024-01-01`,
    { headers: { Authorization: "Bearer eyJhbGciOi.eyJzdWIiOi.c2lnbmF0" } });
  own.push(total - (performance.now() - t1));
}
own.sort((a, b) => a - b);
console.log(`list_activities: median ${own[own.length >> 1].toFixed(2)} ms beyond the same two requests made directly`);

server.stdin.end();
await new Promise((r) => server.on("exit", r));
fake.kill();
