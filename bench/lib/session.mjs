// What the benchmark drivers share: the local fake Garmin server, the fake's
// key saved in the (private) keyring, and a server process spoken to over
// its pipes.
import { spawn, execFileSync } from "node:child_process";
import { RawSession, serverEnv } from "../../e2e/lib/server.mjs";
import { readFileSync, readdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

export const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");

// Starts fake_garmin.js on a free port; control(path) drives it.
export async function startFakeGarmin() {
  const portFile = join(mkdtempSync(join(tmpdir(), "stridemark-bench-")), "port");
  const child = spawn("node", [join(root, "tests/fake_garmin/fake_garmin.js"), "--port-file", portFile], {
    stdio: "ignore",
  });
  let port;
  for (let i = 0; i < 200 && !port; i++) {
    await new Promise((r) => setTimeout(r, 25));
    try { port = readFileSync(portFile, "utf8").trim(); } catch {}
  }
  const base = `http://127.0.0.1:${port}`;
  return { base, control: async (path) => (await fetch(base + path)).json(), stop: () => child.kill() };
}

// Saves the fake's default key where the server looks for it.
export function saveFakeKey() {
  execFileSync("secret-tool", ["store", "--label=bench", "service", "Stridemark Desktop", "username", "personal-api-key"], {
    input: "test-key",
  });
}

// Starts the server against the fake and completes the handshake. The
// server is started and spoken to as the e2e suite does (e2e/lib/server.mjs);
// a summary over many pages may take minutes.
export async function startServer(bin, base) {
  const server = new RawSession({ bin, env: serverEnv({ STRIDEMARK_GARMIN_BASE_URL: base }), waitMs: 600_000 });
  await server.initialize("2025-11-25", "bench");
  const pid = server.child.pid;
  const status = () => readFileSync(`/proc/${pid}/status`, "utf8");
  const kib = (field) => Number(new RegExp(`${field}:\\s+(\\d+)`).exec(status())[1]);
  return {
    request: (method, params) => server.request(method, params),
    call: (name, args) => server.request("tools/call", { name, arguments: args }),
    peakRssKiB: () => kib("VmHWM"),
    rssKiB: () => kib("VmRSS"),
    // Private memory, as opposed to the pages of the shared libraries.
    anonKiB: () => kib("RssAnon"),
    openFds: () => readdirSync(`/proc/${pid}/fd`).length,
    end: () => server.end(),
  };
}
