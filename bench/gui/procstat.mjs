// CPU time and memory of a process tree, read from /proc: what the benchmarks report as the
// app's cost (the app, its web and network processes and the core it started).
import fs from 'node:fs';

const TICKS = 100; // USER_HZ on Linux

function stat(pid) {
  try {
    const s = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const comm = s.slice(s.indexOf('(') + 1, s.lastIndexOf(')'));
    const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
    // f[0] is field 3 (state): utime is field 14, stime 15, rss (pages) 24.
    return { pid, comm, ppid: Number(f[1]), cpu: (Number(f[11]) + Number(f[12])) / TICKS, rssPages: Number(f[21]) };
  } catch {
    return null;
  }
}

/** Every process below (and including) `root`. */
export function tree(root) {
  const all = [];
  for (const e of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    const s = stat(Number(e));
    if (s) all.push(s);
  }
  const out = [];
  const want = new Set([root]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const s of all) {
      if (!want.has(s.pid) && want.has(s.ppid)) {
        want.add(s.pid);
        grew = true;
      }
    }
  }
  for (const s of all) if (want.has(s.pid)) out.push(s);
  return out;
}

/** Starts a CPU reading of the tree; `end()` gives the use since then as a fraction of one core:
 * { total, web, byName, seconds }. */
export function cpuFrom(root) {
  const before = new Map(tree(root).map((s) => [s.pid, s]));
  const t0 = performance.now();
  return {
    end() {
      const wall = (performance.now() - t0) / 1000;
      const byName = {};
      let total = 0;
      let web = 0;
      for (const s of tree(root)) {
        const used = s.cpu - (before.get(s.pid)?.cpu ?? 0);
        total += used;
        if (s.comm.startsWith('WebKitWebProces')) web += used;
        byName[s.comm] = (byName[s.comm] ?? 0) + used / wall;
      }
      return { total: total / wall, web: web / wall, byName, seconds: wall };
    },
  };
}

/** CPU use of the tree over `seconds`, as a fraction of one core: { total, web, byName }. */
export async function cpuOver(root, seconds) {
  const reading = cpuFrom(root);
  await new Promise((r) => setTimeout(r, seconds * 1000));
  return reading.end();
}

/** Resident memory of the tree in MB. */
export function rssMb(root) {
  const page = 4096;
  return tree(root).reduce((a, s) => a + s.rssPages, 0) * page / (1024 * 1024);
}
