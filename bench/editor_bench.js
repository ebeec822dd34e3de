// Editor figures in the real app (through the real-window harness), on the
// mix a user has: a session of 200 nodes and 300 edges holding about 1 MiB of
// text (source nodes, prompt nodes on a local model with their Ollama
// connector and long answers), against a one-node session opened and typed
// in the same run:
//   - open: from "Open" to every node and edge of the flow on the canvas, the
//     nodes in view drawn with their text; and to the page settled (no frame
//     longer than 50 ms for half a second);
//   - keystroke in a source node (real key events, WebDriver send keys), the
//     node centred at zoom 1 in both sessions: to the next frame painted, and
//     to the end of the save that carries it, against a bare save_flow of
//     the same stored text from the page.
// A stand-in Ollama server on 127.0.0.1 answers the connectors. Each session
// is opened ROUNDS times, the order alternating, and the first round is
// dropped. Prints figures, each target and whether it is met; asserts
// nothing. Run: node bench/editor_bench.js (QUILLORY_BIN picks the binary;
// ROUNDS, default 6, and KEYS per open, default 25, tune it; PROFILE=1 adds
// where the big open spends its time).
import { createServer } from 'node:http';

import { centreNode } from '../tests/e2e/canvas.js';
import { startApp } from '../tests/e2e/webdriver.js';
import { cleanFlowElements } from '../ui/editor/flowElements.js';

const ORIGIN = 'quillory://localhost';
const NODES = 200;
const EDGES = 300;
const TARGET_BYTES = 1024 * 1024;
const ROUNDS = Number(process.env.ROUNDS ?? 6);
const KEYS = Number(process.env.KEYS ?? 25);
const PROFILE = process.env.PROFILE === '1';
const MODEL = 'tiny-llm:1b';
const BIG = { id: '00000000-0000-4000-8000-000000000001', name: 'Bench big' };
const ONE = { id: '00000000-0000-4000-8000-000000000002', name: 'Bench one' };
const FIRST = 1700000000000;
// The source node typed in: in the middle of the graph, so in view after the
// fit on open.
const TYPED_BIG = `node-${FIRST + 48}`;
const TYPED_ONE = `node-${FIRST}`;

const filler = (seed, length) => {
  const words = ['otter', 'river', 'stone', 'current', 'reed', 'shore', 'light', 'delta'];
  let text = '';
  for (let i = 0; text.length < length; i++) text += words[(seed + i * 7) % words.length] + (i % 12 === 11 ? '.\n' : ' ');
  return text.slice(0, length);
};

// 100 source nodes feeding 100 prompt nodes on Ollama; answers fill the rest.
function buildBigFlow() {
  const sources = NODES / 2;
  const elements = [];
  // Connected sources are stored twice (text and response); answers once.
  const perNode = Math.floor(TARGET_BYTES / (sources * 2 + (NODES - sources)));
  for (let i = 0; i < NODES; i++) {
    const id = `node-${FIRST + i}`;
    const position = { x: (i % 20) * 900, y: Math.floor(i / 20) * 1100 };
    if (i < sources) {
      elements.push({ id, type: 'source', position, data: { sourceText: filler(i, perNode) } });
    } else {
      elements.push({
        id,
        type: 'prompt',
        position,
        data: { promptTemplate: `Prompt ${i}`, response: filler(i, perNode), modelProvider: 'ollama', selectedModel: MODEL },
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

const oneNodeFlow = () => [
  { id: TYPED_ONE, type: 'source', position: { x: 0, y: 0 }, data: { sourceText: filler(0, 3500) } },
];

function fakeOllama() {
  const answers = {
    'GET /api/version': { version: '0.0.0-bench' },
    'GET /api/tags': { models: [{ name: MODEL }, { name: 'other-llm:7b' }] },
  };
  const server = createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      const answer = answers[`${req.method} ${req.url}`];
      res.writeHead(answer ? 200 : 404, { 'Content-Type': 'application/json' });
      res.end(answer ? JSON.stringify(answer) : 'not found');
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({
      address: `http://127.0.0.1:${server.address().port}`,
      close: () => { server.close(); server.closeAllConnections(); },
    }));
  });
}

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
  return { median: at(0.5), p95: at(0.95), n: sorted.length };
};
const ms = (v) => `${v?.toFixed(1)} ms`;

// Page-side probes, installed once per page load: every bridge call seen on
// its way out and back (the page's own events, nothing patched), and every
// key press in a source box with its next painted frame and its save.
const PROBES = `
  if (window.__bench) return;
  const bench = window.__bench = { calls: [], keys: [] };
  const open = new Map();
  window.addEventListener('quillory-ipc-request', (e) => {
    const d = e.detail;
    const a = d.indexOf(':');
    const b = d.indexOf(':', a + 1);
    const id = d.slice(0, a);
    const cmd = d.slice(b + 1, b + 1 + Number(d.slice(a + 1, b)));
    const call = { cmd, sent: performance.now(), bytes: d.length, answered: null };
    open.set(id, call);
    bench.calls.push(call);
    const key = bench.keys[bench.keys.length - 1];
    if (cmd === 'save_flow' && key && !key.save) key.save = call;
  }, true);
  window.addEventListener('quillory-ipc-reply', (e) => {
    const id = e.detail.slice(0, e.detail.indexOf(':'));
    const call = open.get(id);
    if (call) { call.answered = performance.now(); open.delete(id); }
  }, true);
  window.addEventListener('keydown', (e) => {
    if (!e.target.matches || !e.target.matches('[data-testid="source-input"]')) return;
    const key = { t0: performance.now(), paint: null, save: null };
    bench.keys.push(key);
    requestAnimationFrame(() => requestAnimationFrame(() => { key.paint = performance.now() - key.t0; }));
  }, true);
  // Bubbling on window: after the box's own handlers, so this is the time the
  // key holds the page before the frame can start.
  window.addEventListener('input', (e) => {
    const key = bench.keys[bench.keys.length - 1];
    if (key && key.handled === undefined && e.target.matches && e.target.matches('[data-testid="source-input"]')) key.handled = performance.now() - key.t0;
  }, false);
`;

async function toSessions(s) {
  if (await s.execute(`return location.pathname === '/editor'`)) {
    await s.click(await s.find('[data-testid="back"]'));
  }
  await s.waitUntil(`return location.pathname === '/sessions' && document.querySelectorAll('.session-card').length >= 2`);
}

// Clicks "Open" and times the first frame with every element on the canvas,
// the nodes in view drawn; then waits for the page to settle.
async function openAndMeasure(s, session, nodes, edges) {
  await toSessions(s);
  return s.executeAsync(
    `const [name, nodes, edges, profile, done] = arguments;
     const card = [...document.querySelectorAll('.session-card')]
       .find((c) => c.querySelector('.session-name').textContent === name);
     const frames = [];
     const calls = window.__bench.calls.length;
     const t0 = performance.now();
     card.querySelector('.btn-primary').click();
     let drawn = null;
     const inView = (el, box) => {
       const r = el.getBoundingClientRect();
       return r.right > box.left && r.left < box.right && r.bottom > box.top && r.top < box.bottom;
     };
     const complete = () => {
       const pane = document.querySelector('.vue-flow');
       if (!pane) return false;
       const all = document.querySelectorAll('.vue-flow__node');
       if (all.length !== nodes || document.querySelectorAll('.vue-flow__edge-path').length !== edges) return false;
       const box = pane.getBoundingClientRect();
       for (const n of all) {
         if (n.style.visibility !== 'visible') return false;
         // A node in view shows its texts (source box, prompt box, answer),
         // drawn: not skipped by the page's content-visibility.
         if (!inView(n, box)) continue;
         const texts = n.querySelectorAll('[data-testid="source-input"], [data-testid="prompt-input"], [data-testid="response-text"]');
         if (texts.length === 0) return false;
         for (const t of texts) {
           if (t.checkVisibility && !t.checkVisibility({ contentVisibilityAuto: true, visibilityProperty: true })) return false;
           if (getComputedStyle(t).contentVisibility === 'hidden') return false;
         }
       }
       return true;
     };
     const marks = {};
     const mark = (name, hit) => { if (!(name in marks) && hit) marks[name] = Math.round(performance.now() - t0); };
     const poll = () => {
       const now = performance.now();
       frames.push(now);
       if (profile) {
         const all = document.querySelectorAll('.vue-flow__node');
         mark('editor', document.querySelector('.vue-flow'));
         mark('first node', all.length > 0);
         mark('all nodes', all.length === nodes);
         mark('all nodes visible', all.length === nodes && [...all].every((n) => n.style.visibility === 'visible'));
         mark('all edges', document.querySelectorAll('.vue-flow__edge-path').length === edges);
       }
       if (drawn === null && complete()) drawn = now - t0;
       const last = frames.length > 1 ? now - frames[frames.length - 2] : 0;
       const quiet = frames.filter((f, i) => i > 0 && f - frames[i - 1] > 50).pop() ?? t0;
       if (drawn !== null && now - Math.max(quiet, t0 + drawn) > 500) {
         const gaps = frames.slice(1).map((f, i) => [Math.round(frames[i] - t0), Math.round(f - frames[i])]).filter(([, g]) => g > 50);
         const sent = window.__bench.calls.slice(calls).map((c) => ({ cmd: c.cmd, sent: Math.round(c.sent - t0), answered: Math.round(c.answered - t0) }));
         done({ drawn, settled: Math.max(quiet - t0, drawn), gaps: profile ? gaps : [], sent, marks });
       } else if (now - t0 > 120000) {
         done({ drawn: drawn ?? NaN, settled: NaN, gaps: [], sent: [] });
       } else requestAnimationFrame(poll);
     };
     requestAnimationFrame(poll);`,
    [session.name, nodes, edges, PROFILE],
  );
}

// Centres the node at zoom 1, then types KEYS letters into its source box,
// each one sent alone and waited for until painted and stored.
async function typeKeys(s, nodeId) {
  if (KEYS === 0) return [];
  await centreNode(s, nodeId, 1);
  const box = await s.find(`.vue-flow__node[data-id="${nodeId}"] [data-testid="source-input"]`);
  const first = await s.execute(`return window.__bench.keys.length`);
  for (let i = 0; i < KEYS; i++) {
    await s.cmd('POST', `/element/${box}/value`, { text: 'x' });
    await s.executeAsync(
      `const [n, done] = arguments;
       const poll = () => {
         const k = window.__bench.keys[n];
         if (k && k.paint !== null && k.save && k.save.answered !== null) done();
         else setTimeout(poll, 2);
       };
       poll();`,
      [first + i],
    );
  }
  return s.execute(
    `return window.__bench.keys.slice(arguments[0]).map((k) => ({ paint: k.paint, handled: k.handled, stored: k.save.answered - k.t0, sent: k.save.sent - k.t0, bytes: k.save.bytes }))`,
    [first],
  );
}

async function floorSaves(s, count) {
  const { ok: stored } = await s.invoke('get_flow', { id: BIG.id });
  return s.executeAsync(
    `const [id, name, data, count, done] = arguments;
     (async () => {
       const times = [];
       for (let i = 0; i < count; i++) {
         const t0 = performance.now();
         await window.__DESKTOP_INTERNALS__.invoke('save_flow', { id, name, data });
         times.push(performance.now() - t0);
       }
       done(times);
     })();`,
    [BIG.id, stored.name, stored.data, count],
  );
}

function verdict(label, value, floor, factor) {
  const ratio = value / floor;
  const met = ratio <= factor;
  console.log(`  ${label}: ${ms(value)} vs ${ms(floor)} = ${ratio.toFixed(2)}x (target <= ${factor}x): ${met ? 'met' : 'NOT met'}`);
  return met;
}

async function main() {
  const ollama = await fakeOllama();
  const app = await startApp();
  const s = app.session;
  try {
    await s.navigate(`${ORIGIN}/sessions`);
    await s.waitUntil(`return document.querySelector('.sessions-view')`);
    await s.execute(`localStorage.setItem('settings', JSON.stringify({ ollamaAddress: arguments[0], lastUpdated: Date.now() }))`, [ollama.address]);
    await s.cmd('POST', '/timeouts', { script: 300000 });
    // Stored as the editor stores it, as a flow the user saved before.
    const big = cleanFlowElements(buildBigFlow(), FIRST);
    await s.invoke('save_flow', { ...BIG, data: JSON.stringify(big) });
    await s.invoke('save_flow', { ...ONE, data: JSON.stringify(cleanFlowElements(oneNodeFlow(), FIRST)) });
    // Start again so the page's first Ollama check finds the stand-in.
    await s.navigate(`${ORIGIN}/sessions`);
    await s.waitUntil(`return document.querySelectorAll('.session-card').length === 2`);
    await s.execute(PROBES);
    if (process.env.ABLATE_CSS) {
      await s.execute(`const st = document.createElement('style'); st.textContent = arguments[0]; document.head.appendChild(st);`, [process.env.ABLATE_CSS]);
    }

    const figures = { big: { open: [], settled: [], keys: [] }, one: { open: [], settled: [], keys: [] }, floor: [] };
    let profile = null;
    for (let round = 0; round < ROUNDS; round++) {
      const order = round % 2 === 0 ? ['one', 'big'] : ['big', 'one'];
      for (const side of order) {
        const session = side === 'big' ? BIG : ONE;
        const opened = side === 'big'
          ? await openAndMeasure(s, session, NODES, EDGES)
          : await openAndMeasure(s, session, 1, 0);
        const keys = await typeKeys(s, side === 'big' ? TYPED_BIG : TYPED_ONE);
        if (round === 0) {
          if (side === 'big') profile = opened;
          continue;
        }
        figures[side].open.push(opened.drawn);
        figures[side].settled.push(opened.settled);
        figures[side].keys.push(...keys);
        if (side === 'big' && PROFILE && round === 1) profile = opened;
      }
      const floor = await floorSaves(s, KEYS);
      if (round > 0) figures.floor.push(...floor);
      process.stderr.write(`round ${round + 1}/${ROUNDS} done\n`);
    }

    const { ok: stored } = await s.invoke('get_flow', { id: BIG.id });
    const pick = (side, field) => stats(figures[side].keys.map((k) => k[field]));
    const open = { big: stats(figures.big.open), one: stats(figures.one.open) };
    const settled = { big: stats(figures.big.settled), one: stats(figures.one.settled) };
    const paint = { big: pick('big', 'paint'), one: pick('one', 'paint') };
    const storedTrip = pick('big', 'stored');
    const sentAfter = pick('big', 'sent');
    const floor = stats(figures.floor);

    console.log(`editor bench: ${NODES} nodes (100 source, 100 prompt on Ollama with answers), ${EDGES} edges, ` +
      `stored flow ${(stored.data.length / 1048576).toFixed(2)} MiB; ${ROUNDS - 1} rounds counted, ${KEYS} keys each`);
    console.log(`  open to drawn: big median ${ms(open.big.median)} p95 ${ms(open.big.p95)}; one-node median ${ms(open.one.median)} p95 ${ms(open.one.p95)}`);
    console.log(`  open to settled: big median ${ms(settled.big.median)}; one-node median ${ms(settled.one.median)}`);
    console.log(`  keystroke -> next frame painted: big median ${ms(paint.big.median)} p95 ${ms(paint.big.p95)}; ` +
      `one-node median ${ms(paint.one.median)} p95 ${ms(paint.one.p95)}`);
    const handled = { big: pick('big', 'handled'), one: pick('one', 'handled') };
    console.log(`  keystroke -> end of its input handlers: big median ${ms(handled.big.median)}; one-node median ${ms(handled.one.median)}`);
    console.log(`  keystroke -> its save sent: big median ${ms(sentAfter.median)}; -> stored: median ${ms(storedTrip.median)} p95 ${ms(storedTrip.p95)}`);
    console.log(`  floor, bare save_flow of the same text from the page: median ${ms(floor.median)} p95 ${ms(floor.p95)}`);
    console.log('targets:');
    const met = [
      verdict('open, big / one-node (medians)', open.big.median, open.one.median, 1.5),
      verdict('keystroke paint, big / one-node (medians)', paint.big.median, paint.one.median, 1.5),
      verdict('keystroke paint, big / one-node (p95)', paint.big.p95, paint.one.p95, 2),
      verdict('keystroke stored / bare save_flow (medians)', storedTrip.median, floor.median, 1.5),
    ];
    console.log(`  ${met.filter(Boolean).length} of ${met.length} targets met`);
    if (PROFILE && profile) {
      const counts = {};
      for (const { cmd } of profile.sent) counts[cmd] = (counts[cmd] ?? 0) + 1;
      console.log('profile of one big open (counted round 1):');
      console.log(`  commands sent from click to settled: ${JSON.stringify(counts)}`);
      console.log(`  calls [cmd, sent, answered] ms after click: ${JSON.stringify(profile.sent.map((c) => [c.cmd, c.sent, c.answered]))}`);
      console.log(`  milestones, ms after click: ${JSON.stringify(profile.marks)}`);
      console.log(`  frames longer than 50 ms [start ms after click, length ms]: ${JSON.stringify(profile.gaps)}`);
    }
  } finally {
    await app.stop();
    ollama.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
