// A flow whose nodes lie far apart, in the real app: nodes far from the view
// are drawn as shells (frame, title, handles) until they first come near it.
// Nothing may be lost by that: a node panned away and back keeps its text,
// edits, answer and open sections; a key typed into a box panned off screen
// is stored; a chain reaches a downstream prompt node that was never near
// the view and stores its answer (a stand-in Ollama on 127.0.0.1).
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';

import { cleanFlowElements } from '../../ui/editor/flowElements.js';
import { ORIGIN, centreNode, pressKeys, storedFlow, typeInto } from './canvas.js';
import { sleep, startApp } from './webdriver.js';

const MODEL = 'tiny-llm:1b';
const NEAR_ANSWER = 'Otters sleep holding hands.';
const FAR_ANSWER = 'They drift together down the river.';
const FLOW = { id: randomUUID(), name: 'Far apart' };

// The fit on open stops at zoom 0.2: nodes 20000 px from the middle stay
// well outside the view and the margin drawn ahead of it.
const elements = () => [
  { id: 'far-source', type: 'source', position: { x: -20000, y: -20000 }, data: { sourceText: 'Far notes.' } },
  { id: 'near-source', type: 'source', position: { x: 0, y: 0 }, data: { sourceText: 'Notes about otters.' } },
  {
    id: 'near-prompt',
    type: 'prompt',
    position: { x: 700, y: 0 },
    data: {
      promptTemplate: 'Summarise.',
      response: '<think>pondering otters</think>Stored answer.',
      modelProvider: 'ollama',
      selectedModel: MODEL,
    },
  },
  {
    id: 'far-prompt',
    type: 'prompt',
    position: { x: 20000, y: 20000 },
    data: { promptTemplate: 'Go on.', modelProvider: 'ollama', selectedModel: MODEL },
  },
  { id: 'edge-near-source-near-prompt', source: 'near-source', target: 'near-prompt', type: 'default', animated: true, data: {} },
  { id: 'edge-near-prompt-far-prompt', source: 'near-prompt', target: 'far-prompt', type: 'default', animated: true, data: {} },
];

let app;
let s;
let ollama;

// Answers the bridge's three paths; a prompt ending "Go on." gets the far
// answer. Records what it receives.
function fakeOllama() {
  const received = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      received.push({ method: req.method, url: req.url, body });
      let answer = null;
      if (req.method === 'GET' && req.url === '/api/version') answer = { version: '0.0.0-test' };
      if (req.method === 'GET' && req.url === '/api/tags') answer = { models: [{ name: MODEL, modified_at: '2024-05-01T10:00:00Z', size: 1000 }] };
      if (req.method === 'POST' && req.url === '/api/generate') {
        const { prompt } = JSON.parse(body);
        answer = { model: MODEL, response: prompt.endsWith('Go on.') ? FAR_ANSWER : NEAR_ANSWER, done: true, eval_count: 5 };
      }
      res.writeHead(answer ? 200 : 404, { 'Content-Type': 'application/json; charset=utf-8' });
      res.end(answer ? JSON.stringify(answer) : '404 page not found');
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({
      address: `http://127.0.0.1:${server.address().port}`,
      received,
      generated: () => received.filter((r) => r.method === 'POST' && r.url === '/api/generate').map((r) => JSON.parse(r.body)),
      close: () => { server.close(); server.closeAllConnections(); },
    }));
  });
}

const nodeCss = (id) => `.vue-flow__node[data-id="${id}"]`;

// What the page shows of each node: body built or a shell, marked off
// screen, its laid-out height, and the texts of a built body.
function nodeStates() {
  return s.execute(`
    const out = {};
    for (const el of document.querySelectorAll('.vue-flow__node')) {
      const root = el.querySelector('.source-node, .prompt-node');
      const text = (css) => {
        const part = el.querySelector(css);
        return part ? (part.value ?? part.textContent.trim()) : null;
      };
      out[el.dataset.id] = {
        shell: !!el.querySelector('.body-pending'),
        offscreen: root.hasAttribute('data-offscreen'),
        height: el.offsetHeight,
        title: el.querySelector('.node-title')?.textContent ?? null,
        source: text('[data-testid="source-input"]'),
        prompt: text('[data-testid="prompt-input"]'),
        answer: text('[data-testid="response-text"]'),
        advanced: !!el.querySelector('[data-testid="temperature"]'),
        thinking: text('.thinking-content'),
      };
    }
    return out;`);
}

async function waitForStored(check, what, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const flow = await storedFlow(s);
    const byId = Object.fromEntries(flow.elements.map((e) => [e.id, e]));
    if (check(byId)) return byId;
    if (Date.now() > end) throw new Error(`stored flow never had ${what}: ${flow.data}`);
    await sleep(100);
  }
}

const offscreen = (id, on) =>
  s.waitUntil(`return document.querySelector('${nodeCss(id)}').querySelector('.source-node, .prompt-node')
    .hasAttribute('data-offscreen') === ${on}`);

before(async () => {
  ollama = await fakeOllama();
  app = await startApp();
  s = app.session;
  await s.navigate(`${ORIGIN}/sessions`);
  await s.waitUntil(`return document.querySelector('.sessions-view')`);
  await s.execute(
    `localStorage.setItem('settings', JSON.stringify({ ollamaAddress: arguments[0], lastUpdated: new Date().toISOString() }))`,
    [ollama.address],
  );
  // Stored as the editor stores it, as a flow the user saved before.
  const saved = await s.invoke('save_flow', { ...FLOW, data: JSON.stringify(cleanFlowElements(elements())) });
  assert.ok(!saved.err, saved.err);
  // Start again so the page's first Ollama check finds the stand-in.
  await s.navigate(`${ORIGIN}/sessions`);
  await s.waitUntil(`return document.querySelector('.session-card')`);
});

after(async () => {
  await app?.stop();
  ollama?.close();
});

describe('editor with nodes far apart', () => {
  it('opens with far nodes as shells of about their full size and builds what comes near the view', async () => {
    // Reports from the page's observer are held back for a moment, so the
    // shells the first frames show can be looked at and measured.
    await s.execute(`
      const Real = window.IntersectionObserver;
      const held = [];
      window.__ioHeld = true;
      window.__releaseIO = () => {
        window.__ioHeld = false;
        window.IntersectionObserver = Real;
        for (const deliver of held.splice(0)) deliver();
      };
      window.IntersectionObserver = class extends Real {
        constructor(callback, options) {
          super((entries, observer) => {
            if (window.__ioHeld) held.push(() => callback(entries, observer));
            else callback(entries, observer);
          }, options);
        }
      };`);
    await s.click(await s.find('.session-card .btn-primary'));
    await s.waitUntil(`return location.pathname === '/editor' &&
      [...document.querySelectorAll('.vue-flow__node')].filter((n) => n.style.visibility === 'visible').length === 4 &&
      document.querySelectorAll('.vue-flow__edge').length === 2`);
    await s.screenshot('editor-scale-open-shells');
    await centreNode(s, 'near-prompt', 1);
    await s.screenshot('editor-scale-shells');
    const shells = await nodeStates();
    for (const [id, node] of Object.entries(shells)) {
      assert.deepEqual([id, node.shell, node.offscreen], [id, true, true]);
    }
    assert.deepEqual(
      Object.fromEntries(Object.entries(shells).map(([id, n]) => [id, n.title])),
      { 'far-source': 'Source Text', 'near-source': 'Source Text', 'near-prompt': 'Ollama', 'far-prompt': 'Ollama' },
    );

    await s.execute(`window.__releaseIO()`);
    await s.waitUntil(`return !document.querySelector('${nodeCss('near-prompt')} .body-pending') &&
      !document.querySelector('${nodeCss('near-source')} .body-pending')`);
    await sleep(300);
    const built = await nodeStates();
    await s.screenshot('editor-scale-built');
    assert.deepEqual(
      ['near-source', 'near-prompt'].map((id) => [id, built[id].shell, built[id].offscreen]),
      [['near-source', false, false], ['near-prompt', false, false]],
    );
    assert.equal(built['near-source'].source, 'Notes about otters.');
    assert.equal(built['near-prompt'].answer, 'Stored answer.');
    assert.deepEqual(
      ['far-source', 'far-prompt'].map((id) => [id, built[id].shell, built[id].offscreen]),
      [['far-source', true, true], ['far-prompt', true, true]],
    );
    // A shell stands in for the node at about its size, so edges, the
    // minimap and the fit do not jump when the body is built. (An answer's
    // height is guessed from its text, its thinking section left out.)
    for (const id of ['near-source', 'near-prompt']) {
      const ratio = shells[id].height / built[id].height;
      assert.ok(ratio > 0.85 && ratio < 1.15, `${id}: shell ${shells[id].height} px, built ${built[id].height} px`);
    }
  });

  it('keeps a node\'s text, edits, answer and open sections when it is panned away and back', async () => {
    await centreNode(s, 'near-source', 1);
    await typeInto(s, await s.find(`${nodeCss('near-source')} [data-testid="source-input"]`), ' Typed near.');
    await centreNode(s, 'near-prompt', 1);
    await typeInto(s, await s.find(`${nodeCss('near-prompt')} [data-testid="prompt-input"]`), ' Edited.');
    await s.click(await s.find(`${nodeCss('near-prompt')} .advanced-header`));
    await s.click(await s.find(`${nodeCss('near-prompt')} .thinking-header`));
    // Leaving the prompt box reports its text; nothing stays focused.
    await s.click(await s.find(`${nodeCss('near-prompt')} .node-title`));
    // Marks on the built elements: the same ones must be there on return.
    const parts = ['[data-testid="source-input"]', '[data-testid="prompt-input"]', '[data-testid="temperature"]',
      '.thinking-content', '[data-testid="ollama-interface"]'];
    await s.execute(`for (const css of arguments[0]) {
        for (const el of document.querySelectorAll(css)) el.__built = true;
      }`, [parts]);

    await centreNode(s, 'far-source', 1);
    await offscreen('near-source', true);
    await offscreen('near-prompt', true);
    const away = await s.execute(`return [...document.querySelectorAll('${nodeCss('near-source')} textarea, ${nodeCss('near-prompt')} textarea')]
      .map((t) => [t.value, getComputedStyle(t).contentVisibility])`);
    // Off screen the long texts are skipped when drawing, never dropped.
    assert.deepEqual(away, [['Notes about otters. Typed near.', 'hidden'], ['Summarise. Edited.', 'hidden']]);
    await s.screenshot('editor-scale-away');

    await centreNode(s, 'near-prompt', 0.6);
    await offscreen('near-source', false);
    await offscreen('near-prompt', false);
    const back = await nodeStates();
    assert.deepEqual(back['near-source'].source, 'Notes about otters. Typed near.');
    assert.deepEqual(
      [back['near-prompt'].prompt, back['near-prompt'].answer, back['near-prompt'].advanced, back['near-prompt'].thinking],
      ['Summarise. Edited.', 'Stored answer.', true, 'pondering otters'],
    );
    const kept = await s.execute(`return arguments[0].map((css) =>
        [...document.querySelectorAll('${nodeCss('near-source')} ' + css + ', ${nodeCss('near-prompt')} ' + css)]
          .map((el) => [css, el.__built === true, getComputedStyle(el).contentVisibility]))
      .flat()`, [parts]);
    assert.deepEqual(kept, parts.map((css) => [css, true, 'visible']));
    await s.screenshot('editor-scale-back');

    const stored = await waitForStored(
      (byId) => byId['near-source'].data.sourceText === 'Notes about otters. Typed near.' &&
        byId['near-prompt'].data.promptTemplate === 'Summarise. Edited.',
      'the typed text and the edited prompt',
    );
    assert.equal(stored['near-source'].data.response, 'Notes about otters. Typed near.');
  });

  // Source text is stored on each input, a prompt when its box is left.
  const offScreenTyping = [
    { node: 'near-source', box: 'source-input', field: 'sourceText', before: 'Notes about otters. Typed near.', keys: ' Off screen!' },
    { node: 'near-prompt', box: 'prompt-input', field: 'promptTemplate', before: 'Summarise. Edited.', keys: ' Briefly.' },
  ];
  for (const { node, box: testId, field, before, keys } of offScreenTyping) {
    it(`stores keys typed into the ${testId} box of a node panned off screen with the focus in it`, async () => {
      await centreNode(s, node, 1);
      const box = `${nodeCss(node)} [data-testid="${testId}"]`;
      await s.click(await s.find(box));
      await centreNode(s, 'far-source', 1);
      await offscreen(node, true);
      assert.equal(await s.execute(`return document.activeElement === document.querySelector('${box}')`), true);

      await pressKeys(s, keys);
      const expected = before + keys;
      await s.waitUntil(`return document.querySelector('${box}').value === ${JSON.stringify(expected)}`);
      // Being typed in, the box is drawn even off screen.
      assert.equal(await s.execute(`return getComputedStyle(document.querySelector('${box}')).contentVisibility`), 'visible');
      await s.click(await s.find(`${nodeCss('far-source')} .node-title`));
      const stored = await waitForStored((byId) => byId[node].data[field] === expected, `${field} ${JSON.stringify(expected)}`);
      if (field === 'sourceText') assert.equal(stored[node].data.response, expected);
      assert.equal((await nodeStates())[node].offscreen, true);
    });
  }

  it('runs a chain into a downstream prompt node that was never near the view and stores its answer', async () => {
    const before = (await nodeStates())['far-prompt'];
    assert.deepEqual([before.shell, before.offscreen, before.prompt], [true, true, null]);

    await centreNode(s, 'near-prompt', 1);
    const chain = `${nodeCss('near-prompt')} [data-testid="execute-chain"]`;
    await s.waitUntil(`return !document.querySelector('${chain}').disabled`);
    await s.click(await s.find(chain));

    const stored = await waitForStored(
      (byId) => byId['far-prompt'].data.response === FAR_ANSWER,
      'the far node\'s answer',
      20000,
    );
    assert.equal(stored['near-prompt'].data.response, NEAR_ANSWER);
    const [first, second, ...rest] = ollama.generated();
    assert.deepEqual(rest, []);
    assert.equal(first.model, MODEL);
    assert.ok(first.prompt.includes('Off screen!') && first.prompt.endsWith('Summarise. Edited. Briefly.'), first.prompt);
    assert.equal(second.model, MODEL);
    assert.ok(second.prompt.includes(NEAR_ANSWER) && second.prompt.endsWith('Go on.'), second.prompt);

    // Built to run, still never near the view.
    const far = (await nodeStates())['far-prompt'];
    assert.deepEqual([far.shell, far.offscreen, far.prompt], [false, true, 'Go on.']);
    await centreNode(s, 'far-prompt', 1);
    await s.waitUntil(`return document.querySelector('${nodeCss('far-prompt')} [data-testid="response-text"]')?.textContent === ${JSON.stringify(FAR_ANSWER)}`);
    await s.screenshot('editor-scale-far-answer');
  });
});
