// Window figures of the real app against a floor measured in the same run:
// build/minimal_window, a bare WebKitGTK window with the app's own WebKit
// set-up showing a one-line page from a custom scheme.
//   - time from process start to the first paint of the home page (the
//     floor: of its page), marked by QUILLORY_BENCH_PAINT=1;
//   - memory of the whole running tree (the program and its WebKit child
//     processes) idle on that page: PSS summed from smaps_rollup, RSS beside;
//   - the size of build/quillory, unstripped and stripped.
// Both sides run under each renderer setting in turn, interleaved run by run:
//   - harness: the real-window harness's settings (tests/e2e/renderEnv.js;
//     a value the caller set wins);
//   - webkit: none of them, WebKit's own defaults as a user's desktop has.
// Prints figures; asserts nothing. Run: node bench/window_bench.js
// RUNS (default 5) and IDLE_MS (default 4000) tune it; RENDER=harness or
// RENDER=webkit runs one setting only; BENCH_ENV="A=1 B=2" adds environment
// to both sides (an empty renderer variable there removes it).
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { withoutRenderEnv, withRenderEnv } from '../tests/e2e/renderEnv.js';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const APP = resolve(root, process.env.QUILLORY_BIN ?? 'build/quillory');
const FLOOR = resolve(root, 'build/minimal_window');
const RUNS = Number(process.env.RUNS ?? 5);
const IDLE_MS = Number(process.env.IDLE_MS ?? 4000);
const MARK = 'QUILLORY_BENCH first-paint';
const RENDER = process.env.RENDER ?? 'both';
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

// The renderer settings to measure, each an environment for both sides.
function renderSettings(base) {
  const all = [
    { name: 'harness', env: withRenderEnv(base) },
    { name: 'webkit', env: withoutRenderEnv(base) },
  ];
  const chosen = all.filter((r) => RENDER === 'both' || r.name === RENDER);
  if (!chosen.length) throw new Error(`RENDER must be harness, webkit or both, not ${RENDER}`);
  return chosen;
}

const renderVars = (env) =>
  Object.entries(env).filter(([k]) => k.startsWith('WEBKIT_')).map(([k, v]) => `${k}=${v}`).join(' ') ||
  'no WEBKIT_ variable';

async function main() {
  const base = { ...process.env, ...extraEnv, NO_AT_BRIDGE: '1', QUILLORY_BENCH_PAINT: '1' };
  delete base.WAYLAND_DISPLAY;
  const settings = renderSettings(base).map((r) => ({ ...r, app: [], floor: [] }));
  const xvfb = await startXvfb();
  const home = mkdtempSync(join(tmpdir(), 'quillory-window-bench-'));
  for (const r of settings) Object.assign(r.env, { HOME: home, DISPLAY: xvfb.display });
  const width = Math.max(...settings.map((r) => r.name.length));
  try {
    console.log(`window bench: ${RUNS} runs each, idle ${IDLE_MS} ms, display ${xvfb.display}` +
      (Object.keys(extraEnv).length ? `, extra env ${process.env.BENCH_ENV}` : ''));
    for (const r of settings) console.log(`  ${r.name.padEnd(width)}: ${renderVars(r.env)}`);
    // One unmeasured start each: the app creates its database and both
    // create their data folders (and WebKit its caches) on the first run.
    for (const r of settings) {
      await runOnce(APP, r.env);
      await runOnce(FLOOR, r.env);
    }
    // Every run measures each side under each setting; odd runs go in the
    // reverse order, so neither side nor setting always runs first.
    const order = settings.flatMap((r) => [[r, 'floor', FLOOR], [r, 'app', APP]]);
    for (let i = 0; i < RUNS; i++) {
      for (const [r, side, binary] of i % 2 ? [...order].reverse() : order) {
        const m = await runOnce(binary, r.env);
        r[side].push(m);
        console.log(`  run ${i + 1} ${r.name.padEnd(width)} ${side.padEnd(5)} first paint ` +
          `${m.paint.toFixed(0).padStart(5)} ms  PSS ${mb(m.pss).padStart(9)}  RSS ${mb(m.rss).padStart(9)}` +
          `  [${m.parts.join(', ')}]`);
      }
    }
  } finally {
    xvfb.proc.kill('SIGTERM');
    rmSync(home, { recursive: true, force: true });
  }

  const rows = [];
  for (const r of settings) {
    const fig = (side, key) => median(r[side].map((m) => m[key]));
    const paintApp = fig('app', 'paint');
    const paintFloor = fig('floor', 'paint');
    const pssApp = fig('app', 'pss');
    const pssFloor = fig('floor', 'pss');
    // Each run's app figure over the floor's measured beside it: steadier
    // than the ratio of medians when other programs come and go meanwhile.
    const paired = (key) => median(r.app.map((m, i) => m[key] / r.floor[i][key]));
    rows.push({ name: r.name, paintApp, paintFloor, pssApp, pssFloor, paintPaired: paired('paint'), pssPaired: paired('pss') });
    console.log(`medians, ${r.name} (${renderVars(r.env)}):`);
    console.log(`  first paint  app ${paintApp.toFixed(0)} ms  floor ${paintFloor.toFixed(0)} ms` +
      `  ratio ${(paintApp / paintFloor).toFixed(2)}x (target <= 1.25x: ${verdict(paintApp <= 1.25 * paintFloor)})`);
    console.log(`  PSS          app ${mb(pssApp)}  floor ${mb(pssFloor)}  ratio ${(pssApp / pssFloor).toFixed(2)}x` +
      ` (target < 150 MB: ${verdict(pssApp < 150)}, <= 1.3x: ${verdict(pssApp <= 1.3 * pssFloor)})`);
    console.log(`  RSS          app ${mb(fig('app', 'rss'))}  floor ${mb(fig('floor', 'rss'))}` +
      `  ratio ${(fig('app', 'rss') / fig('floor', 'rss')).toFixed(2)}x`);
  }
  if (rows.length > 1) {
    console.log('side by side (medians):');
    const line = (cells) => console.log(`  ${cells[0].padEnd(width)}${cells.slice(1).map((c) => c.padStart(10)).join('')}`);
    const x = (v) => `${v.toFixed(2)}x`;
    line(['setting', 'paint app', 'floor', 'ratio', 'per run', 'PSS app', 'floor', 'ratio', 'per run']);
    for (const w of rows) {
      line([w.name, `${w.paintApp.toFixed(0)} ms`, `${w.paintFloor.toFixed(0)} ms`, x(w.paintApp / w.paintFloor),
        x(w.paintPaired), mb(w.pssApp), mb(w.pssFloor), x(w.pssApp / w.pssFloor), x(w.pssPaired)]);
    }
    console.log('  (ratio: of the medians; per run: median of each run\'s app over its floor)');
  }
  const size = binarySizes();
  const MiB = 1024 * 1024;
  console.log(`binary ${(size.unstripped / MiB).toFixed(2)} MiB unstripped,` +
    ` ${(size.stripped / MiB).toFixed(2)} MiB stripped (target < 10 MB: ${verdict(size.stripped < 10 * MiB)})`);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
