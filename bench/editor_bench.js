// Editor figures in the real app (through the real-window harness): a session
// of 200 nodes and 300 edges holding about 1 MiB of text.
//   - time from "Open" to every node and edge drawn, against opening an empty
//     session in the same run;
//   - per keystroke in a source node: the main-thread time of the input event,
//     and the round trip to the end of its save, against a bare save_flow of
//     the same stored text from the page (the floor: bridge + backend only).
// Prints figures; asserts nothing. Run: node bench/editor_bench.js
// (QUILLORY_BIN picks the binary, default build/quillory).
import { startApp } from '../tests/e2e/webdriver.js';

const ORIGIN = 'quillory://localhost';
const NODES = 200;
const EDGES = 300;
const TARGET_BYTES = 1024 * 1024;
const KEYSTROKES = 60;
const FLOOR_SAVES = 60;

// 100 source nodes feeding 100 prompt nodes; prompt answers fill the rest.
function buildFlow() {
  const sources = NODES / 2;
  const elements = [];
  const filler = (seed, length) => {
    const words = ['otter', 'river', 'stone', 'current', 'reed', 'shore', 'light', 'delta'];
    let text = '';
    for (let i = 0; text.length < length; i++) text += words[(seed + i * 7) % words.length] + (i % 12 === 11 ? '.\n' : ' ');
    return text.slice(0, length);
  };
  // Connected sources are stored twice (text and response); answers once.
  const perNode = Math.floor(TARGET_BYTES / (sources * 2 + (NODES - sources)));
  for (let i = 0; i < NODES; i++) {
    const id = `node-${1700000000000 + i}`;
    const position = { x: (i % 20) * 900, y: Math.floor(i / 20) * 700 };
    if (i < sources) {
      elements.push({ id, type: 'source', position, data: { sourceText: filler(i, perNode) } });
    } else {
      elements.push({
        id,
        type: 'prompt',
        position,
        data: { promptTemplate: `Prompt ${i}`, response: filler(i, perNode), modelProvider: 'perplexity', selectedModel: 'sonar' },
      });
    }
  }
  const ids = elements.map((e) => e.id);
  const edges = new Set();
  // Every prompt gets one source input; the rest wire prompts to later prompts.
  for (let p = sources; p < NODES; p++) edges.add(`${p - sources}>${p}`);
  for (let k = 0; edges.size < EDGES; k++) {
    const a = sources + (k * 37) % (NODES - sources - 1);
    const b = a + 1 + ((k * 11) % (NODES - a - 1));
    edges.add(`${a}>${b}`);
  }
  for (const pair of edges) {
    const [a, b] = pair.split('>').map(Number);
    elements.push({ id: `edge-${ids[a]}-${ids[b]}`, source: ids[a], target: ids[b], type: 'default', animated: true, data: {} });
  }
  return elements;
}

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p95: at(0.95), min: sorted[0] };
};
const ms = (v) => `${v.toFixed(2)} ms`;

async function openAndMeasure(s, name, nodes, edges) {
  await s.navigate(`${ORIGIN}/sessions`);
  await s.waitUntil(`return [...document.querySelectorAll('.session-card')].length > 0`);
  return s.executeAsync(
    `const [name, nodes, edges, done] = arguments;
     const card = [...document.querySelectorAll('.session-card')]
       .find((c) => c.querySelector('.session-name').textContent === name);
     const t0 = performance.now();
     card.querySelector('.btn-primary').click();
     const poll = () => {
       const drawn = document.querySelector('.vue-flow') &&
         [...document.querySelectorAll('.vue-flow__node')].filter((n) => n.style.visibility === 'visible').length === nodes &&
         document.querySelectorAll('.vue-flow__edge-path').length === edges;
       if (drawn) requestAnimationFrame(() => done(performance.now() - t0));
       else requestAnimationFrame(poll);
     };
     requestAnimationFrame(poll);`,
    [name, nodes, edges],
  );
}

async function main() {
  const app = await startApp();
  const s = app.session;
  try {
    await s.navigate(`${ORIGIN}/sessions`);
    await s.waitUntil(`return document.querySelector('.sessions-view')`);
    await s.cmd('POST', '/timeouts', { script: 120000 });
    const big = buildFlow();
    const bigId = '00000000-0000-4000-8000-000000000001';
    await s.invoke('save_flow', { id: bigId, name: 'Bench big', data: JSON.stringify(big) });
    await s.invoke('save_flow', { id: '00000000-0000-4000-8000-000000000002', name: 'Bench empty', data: '[]' });

    const emptyOpen = await openAndMeasure(s, 'Bench empty', 0, 0);
    const bigOpen = await openAndMeasure(s, 'Bench big', NODES, EDGES);

    // Keystrokes, one at a time, each waiting for the end of its save.
    const typing = await s.executeAsync(
      `const [count, done] = arguments;
       const box = document.querySelector('[data-testid="source-input"]');
       const log = console.log;
       let saved = null;
       console.log = (...args) => {
         if (args[0] === 'Session saved successfully' && saved) { const r = saved; saved = null; r(performance.now()); }
         return log.apply(console, args);
       };
       (async () => {
         const sync = [];
         const trip = [];
         const frame = [];
         for (let i = 0; i < count; i++) {
           const end = new Promise((r) => { saved = r; });
           const t0 = performance.now();
           box.value += 'x';
           box.dispatchEvent(new Event('input', { bubbles: true }));
           sync.push(performance.now() - t0);
           requestAnimationFrame(() => requestAnimationFrame(() => frame.push(performance.now() - t0)));
           trip.push((await end) - t0);
           await new Promise((r) => requestAnimationFrame(r));
         }
         console.log = log;
         done({ sync, trip, frame });
       })();`,
      [KEYSTROKES],
    );

    // The floor: the same stored text through the bridge and backend alone.
    const { ok: stored } = await s.invoke('get_flow', { id: bigId });
    const floor = await s.executeAsync(
      `const [id, name, data, count, done] = arguments;
       (async () => {
         const times = [];
         for (let i = 0; i < count; i++) {
           const t0 = performance.now();
           await window.__DESKTOP_INTERNALS__.invoke('save_flow', { id, name, data });
           times.push(performance.now() - t0);
         }
         // What the bridge's page script does to every call before it leaves
         // the page: the arguments as JSON text.
         const wrap = [];
         for (let i = 0; i < 10; i++) {
           const t = performance.now();
           JSON.stringify({ id, name, data });
           wrap.push(performance.now() - t);
         }
         const t0 = performance.now();
         JSON.stringify(JSON.parse(data));
         done({ times, wrap, parseStringify: performance.now() - t0 });
       })();`,
      [bigId, stored.name, stored.data, FLOOR_SAVES],
    );

    const trip = stats(typing.trip);
    const sync = stats(typing.sync);
    const frame = stats(typing.frame);
    const base = stats(floor.times);
    const wrap = stats(floor.wrap);
    console.log(`editor bench: ${NODES} nodes, ${EDGES} edges, stored flow ${(stored.data.length / 1048576).toFixed(2)} MiB`);
    console.log(`  first full render: ${ms(bigOpen)} (empty session ${ms(emptyOpen)}, ratio ${(bigOpen / emptyOpen).toFixed(1)}x)`);
    console.log(`  keystroke input handler: median ${ms(sync.median)}, p95 ${ms(sync.p95)}`);
    console.log(`  keystroke -> next frame painted: median ${ms(frame.median)}, p95 ${ms(frame.p95)}`);
    console.log(`  keystroke -> save round trip: median ${ms(trip.median)}, p95 ${ms(trip.p95)}, min ${ms(trip.min)} (target < 16 ms)`);
    console.log(`  floor, bare save_flow of the same text: median ${ms(base.median)}, p95 ${ms(base.p95)}`);
    console.log(`  ratio round trip / floor (medians): ${(trip.median / base.median).toFixed(2)}x, ` +
      `${ms(Math.max(0, trip.median - base.median))} above the floor`);
    console.log(`  inside the floor, the arguments' JSON text written in the page: median ${ms(wrap.median)}`);
    console.log(`  JSON parse + stringify of the stored text in the page (what a save without reuse pays): ${ms(floor.parseStringify)}`);
  } finally {
    await app.stop();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
