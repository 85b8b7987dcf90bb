// The summary of 50000 activities (500 full pages of 100 and the empty one)
// against the local fake Garmin server, through the real MCP client path:
// total time, requests and connections the fake saw, and the server's peak
// RSS. Also the time list_activities adds to the fake's answer time.
//
//   tests/keyring/with_keyring.sh node bench/summary/run.mjs build/linux-test/stridemark
//
// Needs a build with test hooks (STRIDEMARK_GARMIN_BASE_URL) and a private
// keyring (the wrapper), where it saves the fake's key. Never asserts.
import { join } from "node:path";

import { root, saveFakeKey, startFakeGarmin, startServer } from "../lib/session.mjs";

const bin = process.argv[2] ?? join(root, "build/linux-test/stridemark");
const { base, control, stop } = await startFakeGarmin();
saveFakeKey();
const { call, peakRssKiB, end } = await startServer(bin, base);

for (const count of [50000, 50001]) {
  await control("/_fake/reset");
  await control(`/_fake/account?activities=${count}&perDay=100&lastDate=2024-12-31`);
  const t0 = performance.now();
  const r = await call("activity_summary", { start_date: "2000-01-01", end_date: "2024-12-31" });
  const ms = performance.now() - t0;
  const stats = await control("/_fake/stats");
  const text = r.result.content[0].text;
  console.log(`summary of ${count}: ${ms.toFixed(0)} ms, ${stats.requests} requests on ${stats.garminConnections} connection(s), ` +
    `peak RSS ${(peakRssKiB() / 1024).toFixed(1)} MiB: ${text.slice(0, 90)}`);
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

await end();
stop();
