// Peak memory of the whole server reading one message of nearly 16 MiB (the
// limit of one message) full of tiny values: as the params of a ping, and as
// the arguments of a tools/call, each in a fresh server. The figure is the
// server's VmHWM once it has answered; the framing keeps the text as well as
// the reader's document.
//
//   node bench/widemessage/run.mjs build/linux/stridemark [shape...]
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { createInterface } from "node:readline";

const bin = process.argv[2];
if (!bin) {
  console.error("usage: node bench/widemessage/run.mjs SERVER_BINARY [shape...]");
  process.exit(2);
}
const limit = 16777216;

// Repeats item inside open and close (comma-separated) to fill room bytes.
function fill(open, item, close, room) {
  const count = Math.floor((room - open.length - close.length + 1) / (item.length + 1));
  return open + Array(count).fill(item).join(",") + close;
}

function distinctNames(room) {
  const digits = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
  const parts = [];
  let size = 2;
  for (let i = 0; ; i++) {
    let name = "";
    let n = i;
    do {
      name += digits[n % 64];
      n = Math.floor(n / 64);
    } while (n > 0);
    const member = `"${name}":0`;
    if (size + member.length + 1 > room) break;
    size += member.length + 1;
    parts.push(member);
  }
  return `{${parts.join(",")}}`;
}

// Balanced trees of arrays of two, 0 at the leaves, side by side.
function pairs(room) {
  let tree = "0";
  while (tree.length * 2 + 3 <= room / 8) tree = `[${tree},${tree}]`;
  return fill("[", tree, "]", room);
}

// Each shape: how to make a value of about room bytes, and whether it is an
// object (tools/call takes only objects as arguments).
const shapes = {
  "array-of-0": { make: (room) => fill("[", "0", "]", room) },
  "array-of-[0]": { make: (room) => fill("[", "[0]", "]", room) },
  pairs: { make: pairs },
  "object-distinct-names": { make: distinctNames, object: true },
  "object-one-name": { make: (room) => fill("{", '"a":0', "}", room), object: true },
  "object-holding-array-of-0": { make: (room) => `{"a":${fill("[", "0", "]", room - 6)}}`, object: true },
};

const peakKiB = (pid) => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]);

async function measure(shape, method) {
  const server = spawn(bin, [], { stdio: ["pipe", "pipe", "ignore"] });
  const lines = createInterface({ input: server.stdout });
  const answers = [];
  let wake = null;
  lines.on("line", (l) => {
    answers.push(l);
    wake?.();
  });
  const answer = async () => {
    while (answers.length === 0) await new Promise((r) => (wake = r));
    return answers.shift();
  };
  server.stdin.write(
    JSON.stringify({ jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "bench", version: "1" } } }) + "\n",
  );
  await answer();
  server.stdin.write('{"jsonrpc":"2.0","method":"notifications/initialized"}\n');
  const before = peakKiB(server.pid);
  const head =
    method === "ping"
      ? '{"jsonrpc":"2.0","id":2,"method":"ping","params":'
      : '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"garmin_status","arguments":';
  const tail = method === "ping" ? "}" : "}}";
  const value = shapes[shape].make(limit - head.length - tail.length - 1);
  const message = head + value + tail;
  const started = process.hrtime.bigint();
  server.stdin.write(message + "\n");
  const line = await answer();
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  const peak = peakKiB(server.pid);
  server.stdin.end();
  const code = await new Promise((resolve) => server.on("close", resolve));
  const mib = message.length / 1048576;
  const shown = line.length > 90 ? `${line.slice(0, 90)}... (${line.length} bytes)` : line;
  console.log(
    `${method.padEnd(10)} ${shape.padEnd(26)} ${mib.toFixed(1)} MiB  peak ${(peak / 1024).toFixed(1)} MiB ` +
      `(${(before / 1024).toFixed(1)} before)  ${ms.toFixed(0)} ms  exit ${code}  ${shown}`,
  );
}

const chosen = process.argv.length > 3 ? process.argv.slice(3) : Object.keys(shapes);
for (const shape of chosen) {
  if (!shapes[shape]) {
    console.error(`unknown shape ${shape}`);
    process.exit(2);
  }
  if (!shapes[shape].object) await measure(shape, "ping");
  else {
    await measure(shape, "ping");
    await measure(shape, "tools/call");
  }
}
