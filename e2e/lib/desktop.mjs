// Driving the Linux desktop's windows under Xvfb with xdotool.

import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);

// The id of the visible window with this exact title, waiting for it to map.
export async function findWindow(title) {
  const { stdout } = await run('timeout', [
    '60', 'xdotool', 'search', '--sync', '--onlyvisible', '--name', `^${title}$`,
  ]);
  const id = stdout.trim().split('\n')[0];
  await new Promise((r) => setTimeout(r, 300)); // let GTK finish mapping before keys arrive
  return id;
}

// True once no visible window has this title (waits up to 20 s).
export async function windowGone(title) {
  for (let i = 0; i < 200; i++) {
    const r = await run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]).catch((e) => e);
    if ((r.stdout ?? '').trim() === '') return true;
    await new Promise((res) => setTimeout(res, 100));
  }
  return false;
}

// Focuses the window and sends it xdotool words ('type', TEXT or 'key', KEYS).
export async function keys(id, ...words) {
  await run('xdotool', ['windowfocus', '--sync', id, ...words]);
}
