// Stands between a host and the server to see how the host ends it: runs
// the server named by argv[2] on the host's own stdio, passes on the
// signals the host sends, and writes what happened to the folder argv[3]:
// server.pid, then signals (one name a line) and status ("exit N" or
// "signal NAME") once the server is gone. Exits as the server did.

import { spawn } from 'node:child_process';
import fs from 'node:fs';

const [bin, dir] = process.argv.slice(2);
// In a process group of its own, so that it gets each signal once: a host
// that signals its child's whole group (Codex does) would otherwise reach
// the server twice, directly and through the passing-on below.
const child = spawn(bin, [], { stdio: 'inherit', detached: true });
fs.writeFileSync(`${dir}/server.pid`, `${child.pid}\n`);
for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(sig, () => {
    fs.appendFileSync(`${dir}/signals`, `${sig}\n`);
    child.kill(sig);
  });
}
child.on('exit', (code, signal) => {
  fs.writeFileSync(`${dir}/status`, signal ? `signal ${signal}\n` : `exit ${code}\n`);
  process.exitCode = code ?? 1;
});
