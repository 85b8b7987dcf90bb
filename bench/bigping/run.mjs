// Times the answer to one ping whose params hold an object of N members
// "k0000000":0 ... (1.25 million members is about 15.5 MiB, near the 16 MiB
// limit of one message).
//
//   node bench/bigping/run.mjs build/linux/stridemark [members] [runs]
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

const bin = process.argv[2];
const members = Number(process.argv[3] ?? 1250000);
const runs = Number(process.argv[4] ?? 3);
if (!bin) {
  console.error("usage: node bench/bigping/run.mjs SERVER_BINARY [members] [runs]");
  process.exit(2);
}

const parts = [];
for (let i = 0; i < members; i++) parts.push(`"k${String(i).padStart(7, "0")}":0`);
const message = `{"jsonrpc":"2.0","id":1,"method":"ping","params":{${parts.join(",")}}}\n`;
console.log(`${members} members, ${(message.length / 1048576).toFixed(1)} MiB`);

for (let run = 0; run < runs; run++) {
  const server = spawn(bin, [], { stdio: ["pipe", "pipe", "ignore"] });
  const lines = createInterface({ input: server.stdout });
  const started = process.hrtime.bigint();
  const answered = new Promise((resolve) => lines.once("line", resolve));
  server.stdin.write(message);
  const line = await answered;
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  server.stdin.end();
  const code = await new Promise((resolve) => server.on("close", resolve));
  console.log(`run ${run + 1}: answered in ${ms.toFixed(0)} ms (${line}), exit ${code}`);
}
