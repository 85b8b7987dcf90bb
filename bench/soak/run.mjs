// 10000 sequential tool calls against one server process: list_activities
// through the fake Garmin (keyring read, token, search, decode) alternating
// with garmin_status, printing the server's RSS and open descriptors every
// 1000 calls, so growth shows. Never asserts.
//
//   tests/keyring/with_keyring.sh node bench/soak/run.mjs build/linux-test/stridemark [CALLS [list|status]]
//
// Needs a build with test hooks (STRIDEMARK_GARMIN_BASE_URL) and a private
// keyring (the wrapper), where it saves the fake's key.
import { join } from "node:path";

import { root, saveFakeKey, startFakeGarmin, startServer } from "../lib/session.mjs";

const bin = process.argv[2] ?? join(root, "build/linux-test/stridemark");
const calls = Number(process.argv[3] ?? 10000);
const only = process.argv[4]; // "list" or "status": that tool alone
const { base, control, stop } = await startFakeGarmin();
await control("/_fake/account?activities=100&perDay=10&lastDate=2024-12-31");
saveFakeKey();
const server = await startServer(bin, base);

const range = { start_date: "2024-12-01", end_date: "2024-12-31", limit: 10 };
const report = (done) =>
  console.log(`${String(done).padStart(6)} calls: RSS ${server.rssKiB()} KiB (${server.anonKiB()} KiB private), ` +
    `peak ${server.peakRssKiB()} KiB, ${server.openFds()} fds`);
const t0 = performance.now();
report(0);
for (let i = 1; i <= calls; i++) {
  const list = only === "list" || (only !== "status" && i % 2 === 1);
  const r = list ? await server.call("list_activities", range) : await server.call("garmin_status", {});
  if (r.result?.isError) throw new Error(`call ${i}: ${JSON.stringify(r)}`);
  if (i % Math.max(1, calls / 10) === 0) report(i);
}
const stats = await control("/_fake/stats");
console.log(`${calls} calls in ${((performance.now() - t0) / 1000).toFixed(1)} s; ` +
  `the fake saw ${stats.requests} requests on ${stats.garminConnections} connection(s)`);
await server.end();
stop();
