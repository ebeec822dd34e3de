// The editor in the real app: build a small graph by hand, get it back after
// a reload, and keep a node moved just before leaving the editor.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { buildSourcePromptGraph, drag as dragOn, storedFlow } from './canvas.js';
import { sleep, startApp } from './webdriver.js';

let app;
let s;

const drag = (fromCss, opts) => dragOn(s, fromCss, opts);

// Polls the stored flow until `check` holds for it.
async function waitForStored(check, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const flow = await storedFlow(s);
    if (check(flow.elements)) return flow.elements;
    if (Date.now() > end) throw new Error(`stored flow never matched: ${flow.data}`);
    await sleep(100);
  }
}

const nodesOf = (elements, type) => elements.filter((e) => e.type === type && !('source' in e));
const edgesOf = (elements) => elements.filter((e) => 'source' in e && 'target' in e);

async function openFirstSession() {
  await s.waitUntil(`return location.pathname === '/sessions' && document.querySelector('.session-card')`);
  await s.click(await s.find('.session-card .btn-primary'));
  await s.waitUntil(`return location.pathname === '/editor' && document.querySelector('.vue-flow__node')`);
}

// The canvas position of a node as Vue Flow draws it.
function drawnPosition(type) {
  return s.execute(`
    const el = document.querySelector('.vue-flow__node-${type}');
    const m = el.style.transform.match(/translate\\(([-\\d.]+)px, ([-\\d.]+)px\\)/);
    return { x: Number(m[1]), y: Number(m[2]) };`);
}

before(async () => {
  app = await startApp();
  s = app.session;
});

after(async () => {
  await app?.stop();
});

describe('editor', () => {
  it('keeps a hand-built graph and its texts across a reload', async () => {
    await buildSourcePromptGraph(s, 'Editor run', {
      source: 'Notes about otters.',
      prompt: 'Summarise the notes.',
    });
    // Leaving the prompt box reports its text.
    await s.click(await s.find('.vue-flow__node-source .node-title'));
    await s.screenshot('editor-built');

    const stored = await waitForStored((els) =>
      edgesOf(els).length === 1 &&
      nodesOf(els, 'source')[0]?.data.sourceText === 'Notes about otters.' &&
      nodesOf(els, 'prompt')[0]?.data.promptTemplate === 'Summarise the notes.');
    const [source] = nodesOf(stored, 'source');
    const [prompt] = nodesOf(stored, 'prompt');
    assert.equal(source.data.response, 'Notes about otters.');
    assert.deepEqual(
      [edgesOf(stored)[0].source, edgesOf(stored)[0].target, edgesOf(stored)[0].id],
      [source.id, prompt.id, `edge-${source.id}-${prompt.id}`],
    );
    assert.ok(!('sourceNode' in edgesOf(stored)[0]));

    await s.refresh();
    // A reload forgets the open session: the editor sends the user to the list.
    await openFirstSession();
    await s.waitUntil(`return document.querySelectorAll('.vue-flow__edge').length === 1`);
    const shown = await s.execute(`return {
      source: document.querySelector('[data-testid="source-input"]').value,
      prompt: document.querySelector('[data-testid="prompt-input"]').value,
      nodes: document.querySelectorAll('.vue-flow__node').length,
    }`);
    assert.deepEqual(shown, { source: 'Notes about otters.', prompt: 'Summarise the notes.', nodes: 2 });
    await s.screenshot('editor-reloaded');
  });

  it('stores a position moved just before leaving the editor', async () => {
    // The debounced save waits 2 s after the drag's release: a try that has
    // read the stored flow back sooner than that, timed in the page from the
    // release, shows what leaving stored, and only that. Timing in the page
    // keeps the driver's round trips on a loaded machine out of it.
    const debounceEarliest = 2000;
    let last;
    for (let attempt = 0; attempt < 3 && !(last?.took < debounceEarliest); attempt++) {
      if (attempt > 0) await openFirstSession();
      const storedBefore = nodesOf((await storedFlow(s)).elements, 'source')[0].position;
      const before = await drawnPosition('source');
      await s.execute(`window.__released = null;
        for (const type of ['pointerup', 'mouseup']) {
          window.addEventListener(type, () => { window.__released = performance.now(); }, true);
        }`);
      await drag('.vue-flow__node-source .node-title', { dx: 120 - attempt * 60, dy: 90 });
      // In the page, without a round trip between the steps: the drawn and the
      // stored position just before leaving, then the stored one the moment
      // the sessions page shows.
      const got = await s.executeAsync(`const done = arguments[arguments.length - 1];
        const ipc = window.__DESKTOP_INTERNALS__;
        const stored = () => ipc.invoke('get_all_flows_metadata', {})
          .then((list) => ipc.invoke('get_flow', { id: list[0].id }))
          .then((flow) => JSON.parse(flow.data).find((e) => e.type === 'source').position);
        const m = document.querySelector('.vue-flow__node-source').style.transform
          .match(/translate\\(([-\\d.]+)px, ([-\\d.]+)px\\)/);
        const moved = { x: Number(m[1]), y: Number(m[2]) };
        stored().then((justBefore) => {
          document.querySelector('[data-testid="back"]').click();
          const read = () => {
            if (location.pathname !== '/sessions') return setTimeout(read, 0);
            stored().then((after) => done({ moved, justBefore, after,
              took: performance.now() - (window.__released ?? NaN) }));
          };
          read();
        }).catch((err) => done({ err: String(err) }));`);
      assert.ok(!got.err, got.err);
      assert.notDeepEqual(got.moved, before);
      assert.deepEqual(got.justBefore, storedBefore, 'stored before the editor was left');
      assert.ok(Number.isFinite(got.took), 'the drag was released in the page');
      last = got;
    }
    assert.ok(last.took < debounceEarliest, `every try took too long to tell (last ${last.took} ms)`);
    const expected = { x: Math.round(last.moved.x), y: Math.round(last.moved.y) };
    assert.deepEqual(last.after, expected);

    await openFirstSession();
    assert.deepEqual(await drawnPosition('source'), expected);
  });
});
