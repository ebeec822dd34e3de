// The app's processes as /proc shows them: the app found by its HOME, its
// descendants, and what the kernel says of each (status fields, namespaces,
// proportional set size).
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';

function allProcesses() {
  const out = [];
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const m = readFileSync(`/proc/${pid}/stat`, 'utf8').match(/^\d+ \((.*)\) \S (\d+)/s);
      out.push({ pid: Number(pid), comm: m[1], ppid: Number(m[2]) });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

function environ(pid) {
  try {
    return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
  } catch {
    return [];
  }
}

// The app process started with this HOME (the harness gives each run its own).
export function appProcess(home, comm = 'quillory') {
  return allProcesses().find((p) => p.comm === comm && environ(p.pid).includes(`HOME=${home}`));
}

// Every process below pid, at any depth.
export function descendants(pid) {
  const all = allProcesses();
  const out = [];
  const queue = [pid];
  while (queue.length) {
    const parent = queue.shift();
    for (const p of all.filter((q) => q.ppid === parent)) {
      out.push(p);
      queue.push(p.pid);
    }
  }
  return out;
}

// The named fields of /proc/PID/status, e.g. { Seccomp: '2', NoNewPrivs: '1' }.
export function status(pid) {
  const out = {};
  for (const line of readFileSync(`/proc/${pid}/status`, 'utf8').split('\n')) {
    const colon = line.indexOf(':');
    if (colon > 0) out[line.slice(0, colon)] = line.slice(colon + 1).trim();
  }
  return out;
}

export function namespaces(pid, kinds = ['user', 'pid', 'net', 'mnt', 'ipc', 'uts']) {
  return Object.fromEntries(kinds.map((k) => [k, readlinkSync(`/proc/${pid}/ns/${k}`)]));
}

// Proportional set size in KiB (shared pages split between their users), or
// 0 for a process that is gone.
export function pssKiB(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}
