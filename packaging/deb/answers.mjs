// Starts an installed stridemark as a host does and checks its first
// answers: initialize names the server and the package's version, and
// tools/list gives the five tools, with nothing on stderr and exit status 0
// once its input is closed.
//
//   node packaging/deb/answers.mjs VERSION CMD [ARGS...]
//
// CMD ARGS start the program (for example through chroot). Prints one line
// and exits 1 on any difference.

import { ask } from '../lib/mcp.mjs';

const TOOLS = ['activity_summary', 'connect_garmin', 'disconnect_garmin', 'garmin_status', 'list_activities'];

const [version, cmd, ...args] = process.argv.slice(2);
if (!version || !cmd) {
  console.error('usage: node packaging/deb/answers.mjs VERSION CMD [ARGS...]');
  process.exit(2);
}
try {
  const a = await ask(cmd, args);
  const names = a.tools.map((t) => t.name).sort();
  const found = [];
  if (a.serverInfo?.name !== 'stridemark' || a.serverInfo?.version !== version) {
    found.push(`serverInfo ${JSON.stringify(a.serverInfo)}, expected stridemark ${version}`);
  }
  if (JSON.stringify(names) !== JSON.stringify(TOOLS)) found.push(`tools [${names.join(', ')}]`);
  if (a.exitCode !== 0) found.push(`exit status ${a.exitCode} after its input closed`);
  if (a.stderr) found.push(`wrote to stderr: ${a.stderr.trim().slice(0, 200)}`);
  if (found.length) {
    console.log(`answers: ${cmd} ${args.join(' ')}: ${found.join('; ')}`);
    process.exit(1);
  }
  console.log(`answers: ${a.serverInfo.name} ${a.serverInfo.version}, ${names.length} tools: ${names.join(', ')}`);
} catch (e) {
  console.log(`answers: ${e.message}`);
  process.exit(1);
}
