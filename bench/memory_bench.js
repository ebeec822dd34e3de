// Memory of the real app over many saves (through the real-window harness):
// the proportional set size of the whole process tree (the app, its web and
// network processes, the sandbox helpers), summed from /proc.
//   - floor: 500 bare save_flow calls of the session's stored text from the
//     page (bridge and backend only);
//   - editor: 500 keystrokes in a source node of the open session, each
//     waiting for the end of its save.
// Each side is sampled before, every 100 saves, and after, 2 s after its
// last save. Prints figures; asserts nothing. Run: node bench/memory_bench.js
// (QUILLORY_BIN picks the binary, default build/quillory).
import { appProcess, descendants, pssKiB } from '../tests/e2e/procs.js';
import { sleep, startApp } from '../tests/e2e/webdriver.js';

const ORIGIN = 'quillory://localhost';
const SAVES = 500;
const SAMPLE_EVERY = 100;

// Ten sources feeding ten prompts with answers: about 60 KiB stored.
function buildFlow() {
  const elements = [];
  const text = (i, n) => `Paragraph ${i}: ${'the otter follows the river past the reeds. '.repeat(n)}`;
  for (let i = 0; i < 10; i++) {
    elements.push({ id: `node-s${i}`, type: 'source', position: { x: 0, y: i * 400 }, data: { sourceText: text(i, 40) } });
    elements.push({
      id: `node-p${i}`, type: 'prompt', position: { x: 900, y: i * 400 },
      data: { promptTemplate: `Summarise ${i}`, response: text(i, 60), modelProvider: 'ollama', selectedModel: 'llama3.2' },
    });
    elements.push({ id: `edge-s${i}-p${i}`, source: `node-s${i}`, target: `node-p${i}`, type: 'default', data: {} });
  }
  return elements;
}

function treePss(appPid) {
  const procs = [{ pid: appPid, comm: 'quillory' }, ...descendants(appPid)];
  const by = {};
  let total = 0;
  for (const p of procs) {
    const kib = pssKiB(p.pid);
    total += kib;
    by[p.comm] = (by[p.comm] ?? 0) + kib;
  }
  return { total, by };
}

const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;

async function keystrokes(s, count) {
  return s.executeAsync(
    `const [count, done] = arguments;
     const box = document.querySelector('[data-testid="source-input"]');
     const log = console.log;
     let saved = null;
     console.log = (...args) => {
       if (args[0] === 'Session saved successfully' && saved) { const r = saved; saved = null; r(); }
       return log.apply(console, args);
     };
     (async () => {
       for (let i = 0; i < count; i++) {
         const end = new Promise((r) => { saved = r; });
         box.value += i % 40 === 39 ? ' ' : 'x';
         box.dispatchEvent(new Event('input', { bubbles: true }));
         await end;
       }
       console.log = log;
       done(true);
     })();`,
    [count],
  );
}

async function bareSaves(s, id, count) {
  const { ok: flow } = await s.invoke('get_flow', { id });
  return s.executeAsync(
    `const [id, name, data, count, done] = arguments;
     (async () => {
       for (let i = 0; i < count; i++) await window.__DESKTOP_INTERNALS__.invoke('save_flow', { id, name, data });
       done(true);
     })();`,
    [id, flow.name, flow.data, count],
  );
}

// Runs `step(n)` SAVES / SAMPLE_EVERY times, sampling around it.
async function measure(appPid, step) {
  await sleep(2000);
  const samples = [treePss(appPid)];
  for (let done = 0; done < SAVES; done += SAMPLE_EVERY) {
    await step(SAMPLE_EVERY);
    if (done + SAMPLE_EVERY === SAVES) await sleep(2000);
    samples.push(treePss(appPid));
  }
  return samples;
}

function report(label, samples) {
  const first = samples[0].total;
  const last = samples.at(-1).total;
  console.log(`  ${label}: before ${mib(first)}, after ${mib(last)} (x${(last / first).toFixed(3)}, ` +
    `${last >= first ? '+' : ''}${mib(last - first)}); every ${SAMPLE_EVERY}: ${samples.map((x) => (x.total / 1024).toFixed(1)).join(' ')}`);
  const parts = Object.keys(samples.at(-1).by).map((k) =>
    `${k} ${mib(samples[0].by[k] ?? 0)} -> ${mib(samples.at(-1).by[k])}`);
  console.log(`    by process: ${parts.join(', ')}`);
  return last - first;
}

async function main() {
  const app = await startApp();
  const s = app.session;
  try {
    await s.cmd('POST', '/timeouts', { script: 600000 });
    const appPid = appProcess(app.home)?.pid;
    if (!appPid) throw new Error('app process not found');
    const id = '00000000-0000-4000-8000-0000000000aa';
    await s.navigate(`${ORIGIN}/sessions`);
    await s.waitUntil(`return document.querySelector('.sessions-view')`);
    await s.invoke('save_flow', { id, name: 'Memory bench', data: JSON.stringify(buildFlow()) });
    await s.navigate(`${ORIGIN}/sessions`);
    await s.waitUntil(`return [...document.querySelectorAll('.session-card')].length > 0`);
    await s.execute(`[...document.querySelectorAll('.session-card')]
      .find((c) => c.querySelector('.session-name').textContent === 'Memory bench')
      .querySelector('.btn-primary').click()`);
    await s.waitUntil(`return document.querySelectorAll('[data-testid="source-input"]').length === 10`, 30000);
    await keystrokes(s, 20);  // warm: the first saves settle caches

    const floor = await measure(appPid, (n) => bareSaves(s, id, n));
    const editor = await measure(appPid, (n) => keystrokes(s, n));
    const { ok: stored } = await s.invoke('get_flow', { id });
    console.log(`memory bench: ${SAVES} saves each side, stored flow ${(stored.data.length / 1024).toFixed(1)} KiB, whole-tree PSS`);
    const floorGrowth = report('floor, bare save_flow from the page', floor);
    const editorGrowth = report('editor, keystroke saves', editor);
    console.log(`  growth editor - floor: ${mib(editorGrowth - floorGrowth)}; ` +
      `after/before editor x${(editor.at(-1).total / editor[0].total).toFixed(3)}, floor x${(floor.at(-1).total / floor[0].total).toFixed(3)}`);
  } finally {
    await app.stop();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
