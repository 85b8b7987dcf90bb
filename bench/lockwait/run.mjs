// Another process holds the credential lock (as a copy saving or removing
// the key does, or one stopped in a debugger): the host calls
// connect_garmin, cancels it after 300 ms and closes the input. How long
// until the call is answered, with what, and until the server ends. The
// holder is perl (always on Debian), taking the same byte range with fcntl;
// it lets go after the limit, so that a server that waits for it still ends.
//
//   node bench/lockwait/run.mjs SERVER_BINARY [limitSeconds]
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

const bin = process.argv[2];
const limit = Number(process.argv[3] ?? 10);
if (!bin) {
  console.error("usage: node bench/lockwait/run.mjs SERVER_BINARY [limitSeconds]");
  process.exit(2);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const since = (t) => (Number(process.hrtime.bigint() - t) / 1e6).toFixed(0);

const config = mkdtempSync(join(tmpdir(), "stridemark-lockwait-"));
const folder = join(config, "Tovarine", "Stridemark");
mkdirSync(folder, { recursive: true });
const lockPath = join(folder, "credential.lock");
writeFileSync(lockPath, "");

// struct flock on x86-64: type, whence, start, len, pid.
const holder = spawn("perl", ["-MFcntl", "-e", `
  open(my $f, "+<", $ARGV[0]) or die "open: $!";
  fcntl($f, F_SETLKW, pack("s s x4 q q l x4", F_WRLCK, SEEK_SET, 0, 16, 0)) or die "lock: $!";
  $| = 1; print "held\\n"; sleep $ARGV[1];`, lockPath, String(limit)], { stdio: ["ignore", "pipe", "inherit"] });
await new Promise((resolve) => createInterface({ input: holder.stdout }).once("line", resolve));

const server = spawn(bin, [], { env: { ...process.env, XDG_CONFIG_HOME: config }, stdio: ["pipe", "pipe", "ignore"] });
const exit = new Promise((resolve) => server.on("exit", (code, signal) => resolve({ code, signal })));
const answers = new Map();
createInterface({ input: server.stdout }).on("line", (l) => { const m = JSON.parse(l); answers.get(m.id)?.(m); });
const answer = (id) => new Promise((resolve) => answers.set(id, resolve));
const send = (m) => server.stdin.write(JSON.stringify({ jsonrpc: "2.0", ...m }) + "\n");

send({ id: 0, method: "initialize", params: { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "lockwait", version: "1" } } });
await answer(0);
send({ method: "notifications/initialized" });
const called = answer(1);
send({ id: 1, method: "tools/call", params: { name: "connect_garmin", arguments: {} } });
await sleep(300);
const cancelled = process.hrtime.bigint();
send({ method: "notifications/cancelled", params: { requestId: 1 } });
const first = await Promise.race([called, sleep(limit * 1000 + 2000).then(() => null)]);
const text = first ? JSON.stringify(first.result ?? first.error).slice(0, 160) : "no answer";
console.log(`answered ${since(cancelled)} ms after the cancellation: ${text}`);
const ended = process.hrtime.bigint();
server.stdin.end();
const { code, signal } = await exit;
console.log(`ended ${since(ended)} ms after the end of input, status ${code}${signal ? " " + signal : ""}`);
holder.kill();
