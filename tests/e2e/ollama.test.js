// Local models in the real app, against a stand-in Ollama server on
// 127.0.0.1: the home page's banner while the server is missing and its
// going once the server starts, then a source node wired into a prompt node
// on "ollama" runs, shows the answer and stores it in the flow.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { createServer as createNetServer } from 'node:net';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { ORIGIN, buildSourcePromptGraph } from './canvas.js';
import { screenshotDir, sleep, startApp } from './webdriver.js';

const MODEL = 'tiny-llm:1b';
const ANSWER = 'Otters hold hands while they sleep.';

let app;
let s;
let fake;

// Answers the three paths the bridge uses and records what it receives.
function fakeOllama(port) {
  const received = [];
  const answers = {
    'GET /api/version': { version: '0.0.0-test' },
    'GET /api/tags': {
      models: [
        { name: MODEL, modified_at: '2024-05-01T10:00:00Z', size: 1000 },
        { name: 'other-llm:7b', modified_at: '2024-05-01T10:00:00Z', size: 7000 },
      ],
    },
    'POST /api/generate': {
      model: MODEL,
      response: ANSWER,
      done: true,
      total_duration: 1500000000,
      load_duration: 250000000,
      prompt_eval_count: 12,
      eval_count: 7,
    },
  };
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      received.push({ method: req.method, url: req.url, body });
      const answer = answers[`${req.method} ${req.url}`];
      res.writeHead(answer ? 200 : 404, { 'Content-Type': 'application/json; charset=utf-8' });
      res.end(answer ? JSON.stringify(answer) : '404 page not found');
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve({
      server,
      received,
      close: () => {
        server.close();
        server.closeAllConnections();
      },
    }));
  });
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createNetServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Picks an option the way a user's choice arrives: a change event.
function choose(css, value) {
  return s.execute(
    `const el = document.querySelector(arguments[0]);
     el.value = arguments[1];
     el.dispatchEvent(new Event('change', { bubbles: true }));
     return el.value;`,
    [css, value],
  );
}

// Frames the prompt node (its canvas position moves with the viewport) and
// writes the window's picture.
async function promptNodeScreenshot(name) {
  await s.click(await s.find('.vue-flow__controls-fitview'));
  await sleep(500);
  const data = await s.cmd('GET', '/screenshot');
  mkdirSync(screenshotDir, { recursive: true });
  writeFileSync(join(screenshotDir, `${name}.png`), Buffer.from(data, 'base64'));
}

async function storedElements() {
  const { ok: list } = await s.invoke('get_all_flows_metadata', {});
  const { ok: flow } = await s.invoke('get_flow', { id: list[0].id });
  return JSON.parse(flow.data);
}

before(async () => {
  app = await startApp();
  s = app.session;
});

after(async () => {
  fake?.close();
  await app?.stop();
});

describe('Ollama', () => {
  let port;

  it('shows the banner while the server is missing and drops it once the server starts', async () => {
    port = await freePort();
    // The settings mirror points the page at a port nobody listens on yet.
    await s.navigate(`${ORIGIN}/`);
    await s.execute(
      `localStorage.setItem('settings', JSON.stringify({ ollamaAddress: arguments[0], lastUpdated: new Date().toISOString() }))`,
      [`http://127.0.0.1:${port}`],
    );
    // The mark tells the reloaded page from the old one, which may still be
    // on screen when the refresh returns.
    await s.execute(`window.__beforeReload = true`);
    await s.refresh();
    const heading = await s.waitUntil(
      `return !window.__beforeReload && document.querySelector('.ollama-banner h3')?.textContent`,
    );
    assert.equal(heading, 'Ollama Not Detected');
    await s.screenshot('ollama-banner');

    fake = await fakeOllama(port);
    // Back-off periods start at 1 s; a few seconds cover the next ticks.
    await s.waitUntil(`return !document.querySelector('.ollama-banner')`, 15000);
    assert.ok(fake.received.some((r) => r.method === 'GET' && r.url === '/api/version'));
  });

  it('runs a source node wired into an Ollama prompt node and stores the answer', async () => {
    await buildSourcePromptGraph(s, 'Local run', {
      source: 'Notes about otters.',
      prompt: 'Summarise the notes.',
    });

    await choose('[data-testid="provider-select"]', 'ollama');
    await s.waitUntil(`return document.querySelectorAll('[data-testid="ollama-model-select"] option').length === 3`);
    const options = await s.execute(
      `return [...document.querySelectorAll('[data-testid="ollama-model-select"] option')].map((o) => o.textContent)`,
    );
    assert.deepEqual(options, ['Select a model', MODEL, 'other-llm:7b']);
    assert.equal(
      await s.execute(`return document.querySelector('[data-testid="ollama-status-text"]').textContent`),
      'Ollama is connected and ready',
    );
    await choose('[data-testid="ollama-model-select"]', MODEL);
    await s.waitUntil(`return !document.querySelector('[data-testid="execute"]').disabled`);
    await promptNodeScreenshot('ollama-connector');

    await s.click(await s.find('[data-testid="execute"]'));
    await s.waitUntil(
      `return document.querySelector('[data-testid="response-text"]')?.textContent === ${JSON.stringify(ANSWER)}`,
      15000,
    );
    await promptNodeScreenshot('ollama-answer');

    const generate = fake.received.filter((r) => r.method === 'POST' && r.url === '/api/generate');
    assert.equal(generate.length, 1);
    const body = JSON.parse(generate[0].body);
    assert.equal(body.model, MODEL);
    assert.equal(body.stream, false);
    assert.match(body.prompt, /Notes about otters\./);
    assert.ok(body.prompt.endsWith('Summarise the notes.'), body.prompt);

    const end = Date.now() + 10000;
    let prompt;
    for (;;) {
      prompt = (await storedElements()).find((e) => e.type === 'prompt');
      if (prompt?.data.response === ANSWER) break;
      if (Date.now() > end) assert.fail(`answer never stored: ${JSON.stringify(prompt)}`);
      await sleep(100);
    }
    assert.equal(prompt.data.modelProvider, 'ollama');
    assert.equal(prompt.data.selectedModel, MODEL);
    assert.equal(prompt.data.isImage, false);
    // The provider's details live only while the editor is open.
    assert.ok(!('details' in prompt.data));
  });

  it('shows the warning and "Retry Connection" once the server has gone', async () => {
    fake.close();
    await s.click(await s.find('[data-testid="ollama-refresh"]'));
    await s.waitUntil(`return document.querySelector('[data-testid="ollama-retry"]')`, 10000);
    const shown = await s.execute(`return {
      status: document.querySelector('[data-testid="ollama-status-text"]').textContent,
      dot: document.querySelector('[data-testid="ollama-status-dot"]').className,
      picker: document.querySelector('[data-testid="ollama-model-select"]').disabled,
      retry: document.querySelector('[data-testid="ollama-retry"]').textContent,
    }`);
    assert.equal(shown.status, 'Error: Ollama is not available. Please ensure it is running.');
    assert.match(shown.dot, /\bwarning\b/);
    assert.equal(shown.picker, true);
    assert.equal(shown.retry, 'Retry Connection');
    await promptNodeScreenshot('ollama-connector-unavailable');
  });
});
