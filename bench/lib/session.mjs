// What the benchmark drivers share: the local fake Garmin server, the fake's
// key saved in the (private) keyring, and a server process spoken to over
// its pipes.
import { spawn, execFileSync } from "node:child_process";
import { readFileSync, readdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";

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

// Starts the server against the fake and completes the handshake.
export async function startServer(bin, base) {
  const server = spawn(bin, [], { env: { ...process.env, STRIDEMARK_GARMIN_BASE_URL: base }, stdio: ["pipe", "pipe", "ignore"] });
  const lines = createInterface({ input: server.stdout });
  const waiting = new Map();
  lines.on("line", (l) => { const m = JSON.parse(l); waiting.get(m.id)?.(m); waiting.delete(m.id); });
  let nextId = 0;
  const request = (method, params) => new Promise((resolve) => {
    const id = ++nextId;
    waiting.set(id, resolve);
    server.stdin.write(JSON.stringify({ jsonrpc: "2.0", id, method, params }) + "\n");
  });
  await request("initialize", { protocolVersion: "2025-11-25", capabilities: {}, clientInfo: { name: "bench", version: "1" } });
  const status = () => readFileSync(`/proc/${server.pid}/status`, "utf8");
  const kib = (field) => Number(new RegExp(`${field}:\\s+(\\d+)`).exec(status())[1]);
  return {
    request,
    call: (name, args) => request("tools/call", { name, arguments: args }),
    peakRssKiB: () => kib("VmHWM"),
    rssKiB: () => kib("VmRSS"),
    // Private memory, as opposed to the pages of the shared libraries.
    anonKiB: () => kib("RssAnon"),
    openFds: () => readdirSync(`/proc/${server.pid}/fd`).length,
    end: async () => {
      server.stdin.end();
      await new Promise((r) => server.on("exit", r));
    },
  };
}
