// Window figures of the real app against a floor measured in the same run:
// build/minimal_window, a bare WebKitGTK window with the app's own WebKit
// set-up showing a one-line page from a custom scheme.
//   - time from process start to the first paint of the home page (the
//     floor: of its page), marked by QUILLORY_BENCH_PAINT=1;
//   - memory of the whole running tree (the program and its WebKit child
//     processes) idle on that page: PSS summed from smaps_rollup, RSS beside;
//   - the size of build/quillory, unstripped and stripped.
// Prints figures; asserts nothing. Run: node bench/window_bench.js
// RUNS (default 5) and IDLE_MS (default 4000) tune it; BENCH_ENV="A=1 B=2"
// adds environment to both sides (to compare renderer choices).
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const APP = resolve(root, process.env.QUILLORY_BIN ?? 'build/quillory');
const FLOOR = resolve(root, 'build/minimal_window');
const RUNS = Number(process.env.RUNS ?? 5);
const IDLE_MS = Number(process.env.IDLE_MS ?? 4000);
const MARK = 'QUILLORY_BENCH first-paint';
const extraEnv = Object.fromEntries((process.env.BENCH_ENV ?? '').split(/\s+/).filter(Boolean)
  .map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Xvfb picks a free display and reports it on fd 3.
function startXvfb() {
  return new Promise((resolveDisplay, reject) => {
    const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
    let text = '';
    let log = '';
    proc.stderr.on('data', (c) => { log += c; });
    proc.stdio[3].on('data', (c) => {
      text += c;
      if (text.includes('\n')) resolveDisplay({ proc, display: `:${text.trim()}` });
    });
    proc.once('exit', (code) => reject(new Error(`Xvfb exited with ${code}: ${log}`)));
  });
}

// Every process under pid (WebKit's children sit below bubblewrap).
function descendants(pid) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch { /* gone meanwhile */ }
  }
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) ?? []));
  return all;
}

function treeMemory(pid) {
  let pss = 0;
  let rss = 0;
  const parts = [];
  for (const p of descendants(pid)) {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
      const comm = readFileSync(`/proc/${p}/comm`, 'utf8').trim();
      pss += kb('Pss');
      rss += kb('Rss');
      parts.push(`${comm} ${(kb('Pss') / 1024).toFixed(1)}`);
    } catch { /* kernel thread or gone */ }
  }
  return { pss: pss / 1024, rss: rss / 1024, parts };
}

// One start: time to the paint mark, then memory after IDLE_MS on the page.
async function runOnce(binary, env) {
  const t0 = performance.now();
  const child = spawn(binary, [], { env, detached: true, stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  const painted = new Promise((resolvePaint, reject) => {
    const timer = setTimeout(() => reject(new Error(`${binary}: no paint mark in 30 s:\n${err}`)), 30000);
    child.stderr.on('data', (c) => {
      err += c;
      if (err.includes(MARK)) {
        clearTimeout(timer);
        resolvePaint(performance.now() - t0);
      }
    });
    child.once('exit', (code) => reject(new Error(`${binary} exited with ${code}:\n${err}`)));
  });
  try {
    const paint = await painted;
    await sleep(IDLE_MS);
    return { paint, ...treeMemory(child.pid) };
  } finally {
    await stopTree(child);
  }
}

// bubblewrap puts WebKit's children in sessions of their own, so the group
// signal misses them: wait for each (and end it by pid if it lingers), or
// the next run would share their pages and show a smaller PSS.
async function stopTree(child) {
  const tree = descendants(child.pid);
  try { process.kill(-child.pid, 'SIGTERM'); } catch { /* already gone */ }
  const alive = (p) => { try { process.kill(p, 0); return !isZombie(p); } catch { return false; } };
  const end = Date.now() + 5000;
  while (tree.some(alive)) {
    if (Date.now() > end) for (const p of tree.filter(alive)) try { process.kill(p, 'SIGKILL'); } catch { /* gone */ }
    await sleep(50);
  }
  if (child.exitCode === null && child.signalCode === null) await new Promise((r) => child.once('exit', r));
}

function isZombie(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) === 'Z';
  } catch {
    return true;
  }
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const mb = (v) => `${v.toFixed(1)} MB`;
const verdict = (ok) => (ok ? 'ok' : 'MISSED');

function binarySizes() {
  const stripped = join(tmpdir(), `quillory-stripped-${process.pid}`);
  execFileSync('strip', ['-o', stripped, APP]);
  const sizes = { unstripped: statSync(APP).size, stripped: statSync(stripped).size };
  rmSync(stripped);
  return sizes;
}

async function main() {
  const xvfb = await startXvfb();
  const home = mkdtempSync(join(tmpdir(), 'quillory-window-bench-'));
  const env = { ...process.env, ...extraEnv, HOME: home, DISPLAY: xvfb.display, NO_AT_BRIDGE: '1',
    QUILLORY_BENCH_PAINT: '1' };
  delete env.WAYLAND_DISPLAY;
  const results = { app: [], floor: [] };
  try {
    console.log(`window bench: ${RUNS} runs each, idle ${IDLE_MS} ms, display ${xvfb.display}` +
      (Object.keys(extraEnv).length ? `, extra env ${process.env.BENCH_ENV}` : ''));
    // One unmeasured start each: the app creates its database and both
    // create their data folders on the first run.
    await runOnce(APP, env);
    await runOnce(FLOOR, env);
    for (let i = 0; i < RUNS; i++) {
      for (const [side, binary] of [['floor', FLOOR], ['app', APP]]) {
        const r = await runOnce(binary, env);
        results[side].push(r);
        console.log(`  run ${i + 1} ${side.padEnd(5)} first paint ${r.paint.toFixed(0).padStart(5)} ms` +
          `  PSS ${mb(r.pss).padStart(9)}  RSS ${mb(r.rss).padStart(9)}  [${r.parts.join(', ')}]`);
      }
    }
  } finally {
    xvfb.proc.kill('SIGTERM');
    rmSync(home, { recursive: true, force: true });
  }

  const fig = (side, key) => median(results[side].map((r) => r[key]));
  const paintApp = fig('app', 'paint');
  const paintFloor = fig('floor', 'paint');
  const pssApp = fig('app', 'pss');
  const pssFloor = fig('floor', 'pss');
  const size = binarySizes();
  const MiB = 1024 * 1024;
  console.log('medians:');
  console.log(`  first paint  app ${paintApp.toFixed(0)} ms  floor ${paintFloor.toFixed(0)} ms` +
    `  ratio ${(paintApp / paintFloor).toFixed(2)}x (target <= 1.25x: ${verdict(paintApp <= 1.25 * paintFloor)})`);
  console.log(`  PSS          app ${mb(pssApp)}  floor ${mb(pssFloor)}  ratio ${(pssApp / pssFloor).toFixed(2)}x` +
    ` (target < 150 MB: ${verdict(pssApp < 150)}, <= 1.3x: ${verdict(pssApp <= 1.3 * pssFloor)})`);
  console.log(`  RSS          app ${mb(fig('app', 'rss'))}  floor ${mb(fig('floor', 'rss'))}` +
    `  ratio ${(fig('app', 'rss') / fig('floor', 'rss')).toFixed(2)}x`);
  console.log(`  binary       ${(size.unstripped / MiB).toFixed(2)} MiB unstripped,` +
    ` ${(size.stripped / MiB).toFixed(2)} MiB stripped (target < 10 MB: ${verdict(size.stripped < 10 * MiB)})`);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
