// The four cloud providers in the real app. The page's requests leave the
// app as they would for a user, through the proxy of the environment: a
// loopback proxy that admits only the providers' host names, terminates TLS
// with certificates made for this run (pinned for the app through the
// driver) and hands each host to its stand-in service. Each run: a key saved
// on the settings page, a prompt node on that provider answered by the
// stand-in, the answer stored in the flow; for OpenAI also the verification
// dialog and its link to the system browser (a stub xdg-open). At the end
// nothing was sent anywhere else, and no key shows in the console, the
// error log, local storage or a stored flow, nor in clear bytes on disk:
// the database and its side files, the web view's storage files, the
// sessions exported as JSON.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { makeCertificates } from '../fakes/certs.js';
import { headerValues, startCloudFakes } from '../fakes/cloud.js';
import { PROVIDER_HOSTS, startProxy } from '../fakes/proxy.js';
import { ORIGIN, buildSourcePromptGraph, storedFlow } from './canvas.js';
import { screenshotDir, sleep, startApp } from './webdriver.js';

const KEYS = {
  openai: 'sk-e2e-openai-5b1f0c7d9a',
  anthropic: 'sk-ant-e2e-anthropic-2c8e4f',
  gemini: 'AIzaE2eGeminiKey-7d3a91',
  perplexity: 'pplx-e2e-perplexity-4e6b2a',
};
const ORGANIZATION_SETTINGS_URL = 'https://platform.openai.com/settings/organization/general';

// Records every page console call with its arguments written out in depth
// (errors with their stack, objects with their own properties, headers),
// so a key inside a logged object is found too. Lives until the next load.
const CONSOLE_PROBE = `
  if (!window.__consoleText) {
    window.__consoleText = [];
    const write = (v, seen, depth) => {
      if (v === null || (typeof v !== 'object' && typeof v !== 'function')) return String(v);
      if (typeof v === 'function') return '[function]';
      if (seen.has(v) || depth > 8) return '[seen]';
      seen.add(v);
      const parts = [];
      if (v instanceof Error) parts.push(v.name, v.message, String(v.stack));
      if (v instanceof Headers || v instanceof Map) for (const [k, x] of v) parts.push(k + ': ' + write(x, seen, depth + 1));
      for (const k of Object.getOwnPropertyNames(v)) {
        try { parts.push(k + '=' + write(v[k], seen, depth + 1)); } catch (err) { parts.push(k + '=?'); }
      }
      return '{' + parts.join(', ') + '}';
    };
    for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
      const original = console[level].bind(console);
      console[level] = (...args) => {
        window.__consoleText.push(level + ': ' + args.map((a) => write(a, new WeakSet(), 0)).join(' '));
        original(...args);
      };
    }
  }`;

let certs;
let fakes;
let proxy;
let app;
let s;
let opened;  // what the stub xdg-open was given, one address a line
const consoleText = [];
let exported = [];  // the sessions' JSON files

// Every file below dir, at any depth.
function filesBelow(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { recursive: true }).map((f) => join(dir, f)).filter((f) => statSync(f).isFile());
}

const choose = (css, value) => s.execute(
  `const el = document.querySelector(arguments[0]);
   el.value = arguments[1];
   el.dispatchEvent(new Event('change', { bubbles: true }));
   return el.value;`,
  [css, value],
);

async function promptNodeScreenshot(name) {
  await s.click(await s.find('.vue-flow__controls-fitview'));
  await sleep(500);
  const data = await s.cmd('GET', '/screenshot');
  mkdirSync(screenshotDir, { recursive: true });
  writeFileSync(join(screenshotDir, `${name}.png`), Buffer.from(data, 'base64'));
}

async function collectConsole() {
  consoleText.push(...(await s.execute('return window.__consoleText || []')));
  await s.execute('window.__consoleText = []');
}

async function storedPrompt(expected) {
  const end = Date.now() + 10000;
  for (;;) {
    const prompt = (await storedFlow(s)).elements.find((e) => e.type === 'prompt');
    if (prompt?.data.response === expected) return prompt;
    if (Date.now() > end) assert.fail(`answer never stored: ${JSON.stringify(prompt?.data)}`);
    await sleep(100);
  }
}

// A new session with a source wired into a prompt node on `provider` and
// `model`, ready to run.
async function promptNodeOn(provider, model, name) {
  await buildSourcePromptGraph(s, name, {
    source: `Notes for ${provider}.`,
    prompt: `Summarise the notes for ${provider}.`,
  });
  await s.execute(CONSOLE_PROBE);
  await choose('[data-testid="provider-select"]', provider);
  await s.waitUntil(`return document.querySelector('[data-testid="${provider}-model-select"]')`);
  await choose(`[data-testid="${provider}-model-select"]`, model);
  await s.waitUntil(`return !document.querySelector('[data-testid="execute"]').disabled`);
}

async function run(expected, timeoutMs = 20000) {
  // The connector's rows make the node taller: bring all of it into view.
  await s.click(await s.find('.vue-flow__controls-fitview'));
  await sleep(300);
  await s.click(await s.find('[data-testid="execute"]'));
  await s.waitUntil(
    `return document.querySelector('[data-testid="response-text"]')?.textContent === ${JSON.stringify(expected)}`,
    timeoutMs,
  ).catch(async (err) => {
    const shown = await s.execute(`return document.querySelector('[data-testid="response-text"]')?.textContent`);
    throw new Error(`${err.message}\nshown: ${shown}`);
  });
}

// The one request of a run that is not a preflight, with its request text.
function lastRequest(provider) {
  const requests = fakes.requests(provider);
  assert.ok(requests.length > 0, `no request reached the ${provider} stand-in`);
  return requests.at(-1);
}

before(async () => {
  certs = makeCertificates(PROVIDER_HOSTS);
  fakes = await startCloudFakes();
  proxy = await startProxy({ certs, routes: fakes.hosts });
  const bin = mkdtempSync(join(tmpdir(), 'quillory-bin-'));
  opened = join(bin, 'opened.txt');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  app = await startApp({
    env: {
      https_proxy: proxy.url,
      http_proxy: proxy.url,
      no_proxy: '127.0.0.1,localhost',
      PATH: `${bin}:${process.env.PATH}`,
    },
    browserOptions: {
      certificates: PROVIDER_HOSTS.map((host) => ({ host, certificateFile: certs.hosts[host].certFile })),
    },
  });
  s = app.session;
});

after(async () => {
  await app?.stop();
  await proxy?.close();
  await fakes?.close();
});

describe('cloud providers', () => {
  it('saves a key for each provider on the settings page', async () => {
    await s.navigate(`${ORIGIN}/settings`);
    await s.waitUntil(`return document.getElementById('openai_api_key') && document.getElementById('ollama_address').value !== ''`);
    for (const [provider, key] of Object.entries(KEYS)) {
      const field = await s.find(`#${provider}_api_key`);
      await s.cmd('POST', `/element/${field}/value`, { text: key });
      await s.click(await s.find('.settings-content h1'));  // leaving the field saves it
      const end = Date.now() + 10000;
      while ((await s.invoke('get_setting', { key: `${provider}_api_key` })).ok !== key) {
        if (Date.now() > end) assert.fail(`${provider} key not saved`);
        await sleep(100);
      }
    }
    await s.screenshot('cloud-settings');
  });

  it('runs a prompt on OpenAI and stores the answer', async () => {
    const answer = 'OpenAI stand-in: otters hold hands.';
    await promptNodeOn('openai', 'gpt-4o-mini', 'OpenAI run');
    fakes.reply('openai', { text: answer, usage: { prompt: 12, completion: 34, total: 46 } });
    await run(answer);
    await promptNodeScreenshot('cloud-openai-answer');
    const r = lastRequest('openai');
    assert.equal(r.path, '/v1/chat/completions');
    assert.equal(r.host, 'api.openai.com');
    assert.deepEqual(headerValues(r, 'authorization'), [`Bearer ${KEYS.openai}`]);
    assert.equal(r.json.model, 'gpt-4o-mini');
    assert.match(r.json.messages[0].content, /Notes for openai\.[\s\S]*Summarise the notes for openai\.$/);
    const prompt = await storedPrompt(answer);
    assert.equal(prompt.data.modelProvider, 'openai');
    assert.equal(prompt.data.selectedModel, 'gpt-4o-mini');
    await collectConsole();
  });

  it('shows the verification dialog when OpenAI refuses gpt-image-1, and opens its link in the browser', async () => {
    await choose('[data-testid="openai-model-select"]', 'gpt-image-1');
    await s.waitUntil(`return document.querySelector('[data-testid="openai-size-select"]')`);
    const before = fakes.requests('openai').length;
    fakes.reply('openai', { verification: true });
    await s.click(await s.find('.vue-flow__controls-fitview'));
    await sleep(300);
    await s.click(await s.find('[data-testid="execute"]'));
    await s.waitUntil(`return document.querySelector('[data-testid="verification-dialog"]')`, 20000);
    await s.waitUntil(`return document.querySelector('[data-testid="response-text"]')?.textContent.startsWith('Error: OpenAI Error: OpenAI Account Verification Required')`);
    await sleep(300);
    await s.screenshot('cloud-openai-verification');
    // Refused once: not sent a second time.
    const images = fakes.requests('openai').slice(before);
    assert.deepEqual(images.map((r) => r.path), ['/v1/images/generations']);
    assert.equal(images[0].json.model, 'gpt-image-1');
    assert.ok(!('response_format' in images[0].json));

    await s.click(await s.find('[data-testid="verification-open"]'));
    const end = Date.now() + 10000;
    while (!existsSync(opened) && Date.now() < end) await sleep(100);
    assert.equal(existsSync(opened) && readFileSync(opened, 'utf8'), `${ORGANIZATION_SETTINGS_URL}\n`);
    // No second web view: the app still has its one window, on its page.
    assert.equal((await s.cmd('GET', '/window/handles')).length, 1);
    assert.ok((await s.url()).startsWith(`${ORIGIN}/`));
    await s.click(await s.find('[data-testid="verification-close"]'));
    await s.waitUntil(`return !document.querySelector('[data-testid="verification-dialog"]')`);
    await collectConsole();
  });

  it('sends every new-window request of the page to the browser by the open rule, never to a second view', async () => {
    const lines = () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);
    const before = lines().length;
    await s.execute(`for (const [id, make] of [
        ['blank-link', () => Object.assign(document.createElement('a'), { href: 'https://docs.example/guide', target: '_blank', textContent: 'guide' })],
        ['open-file', () => Object.assign(document.createElement('button'), { onclick: () => window.open('file:///etc/passwd', '_blank'), textContent: 'file' })],
        ['open-https', () => Object.assign(document.createElement('button'), { onclick: () => window.open('https://help.example/page?a=1', '_blank'), textContent: 'help' })],
      ]) {
        const el = make();
        el.id = id;
        el.style.cssText = 'position:fixed;z-index:99999;left:' + (20 + 120 * document.querySelectorAll('[data-probe]').length) + 'px;top:80px;display:block;width:100px;height:30px;background:#fff';
        el.dataset.probe = '1';
        document.body.appendChild(el);
      }`);
    for (const id of ['blank-link', 'open-file', 'open-https']) await s.click(await s.find(`#${id}`));
    const end = Date.now() + 10000;
    while (lines().length < before + 2 && Date.now() < end) await sleep(100);
    await sleep(500);  // room for a wrong third line
    assert.deepEqual(lines().slice(before).sort(), ['https://docs.example/guide', 'https://help.example/page?a=1']);
    assert.equal((await s.cmd('GET', '/window/handles')).length, 1);
    assert.ok((await s.url()).startsWith(`${ORIGIN}/`));
    await s.execute(`document.querySelectorAll('[data-probe]').forEach((el) => el.remove())`);
  });

  it('runs a prompt on Anthropic and stores the answer', async () => {
    const answer = 'Anthropic stand-in: otters have pockets.';
    await promptNodeOn('anthropic', 'claude-3-5-haiku-20241022', 'Anthropic run');
    fakes.reply('anthropic', { text: answer });
    await run(answer);
    await promptNodeScreenshot('cloud-anthropic-answer');
    const r = lastRequest('anthropic');
    assert.equal(r.path, '/v1/messages');
    assert.equal(r.host, 'api.anthropic.com');
    assert.deepEqual(headerValues(r, 'x-api-key'), [KEYS.anthropic]);
    assert.deepEqual(headerValues(r, 'anthropic-dangerous-direct-browser-access'), ['true']);
    assert.equal(r.json.model, 'claude-3-5-haiku-20241022');
    const prompt = await storedPrompt(answer);
    assert.equal(prompt.data.modelProvider, 'anthropic');
    await collectConsole();
  });

  it('runs a prompt on Gemini and stores the answer', async () => {
    const answer = 'Gemini stand-in: otters juggle stones.';
    await promptNodeOn('gemini', 'gemini-2.0-flash', 'Gemini run');
    fakes.reply('gemini', { text: answer });
    await run(answer);
    await promptNodeScreenshot('cloud-gemini-answer');
    const r = lastRequest('gemini');
    assert.equal(r.path, '/v1beta/models/gemini-2.0-flash:generateContent');
    assert.equal(r.host, 'generativelanguage.googleapis.com');
    assert.deepEqual(headerValues(r, 'x-goog-api-key'), [KEYS.gemini]);
    assert.equal(r.json.contents[0].role, 'user');
    assert.match(r.json.contents[0].parts[0].text, /Notes for gemini\.[\s\S]*Summarise the notes for gemini\.$/);
    const prompt = await storedPrompt(answer);
    assert.equal(prompt.data.modelProvider, 'gemini');
    await collectConsole();
  });

  it('runs a prompt on Perplexity and stores the answer with its sources', async () => {
    const answer = 'Perplexity stand-in: otters live in rivers.';
    const expected = `${answer}\n\n<sources>\nSources found: 1\n[1] \n    URL: https://otters.example/rivers\n    \n</sources>`;
    await promptNodeOn('perplexity', 'sonar', 'Perplexity run');
    fakes.reply('perplexity', { text: answer, citations: ['https://otters.example/rivers'] });
    await run(expected);
    await promptNodeScreenshot('cloud-perplexity-answer');
    const r = lastRequest('perplexity');
    assert.equal(r.path, '/chat/completions');
    assert.equal(r.host, 'api.perplexity.ai');
    assert.deepEqual(headerValues(r, 'authorization'), [`Bearer ${KEYS.perplexity}`]);
    assert.equal(r.json.model, 'sonar');
    const prompt = await storedPrompt(expected);
    assert.equal(prompt.data.modelProvider, 'perplexity');
    await collectConsole();
  });

  it('exports each session as a JSON file into ~/Downloads', async () => {
    await s.navigate(`${ORIGIN}/sessions`);
    await s.waitUntil(`return document.querySelectorAll('.session-card').length === 4`);
    for (let i = 0; i < 4; i++) {
      const done = () => app.output.lines().filter((l) => l.startsWith('Download finished: ') && l.endsWith('success: true')).length;
      const before = done();
      await s.execute(`document.querySelectorAll('.session-card')[arguments[0]].querySelector('button[title="Export as JSON"]').click()`, [i]);
      const end = Date.now() + 10000;
      while (done() === before) {
        if (Date.now() > end) assert.fail(`export ${i} did not finish:\n${app.output.text}`);
        await sleep(100);
      }
    }
    exported = readdirSync(join(app.home, 'Downloads')).map((f) => join(app.home, 'Downloads', f));
    assert.equal(exported.length, 4);
    for (const f of exported) assert.deepEqual(Object.keys(JSON.parse(readFileSync(f, 'utf8'))), ['name', 'data']);
  });

  it('sent nothing past the proxy and kept every key out of the console, the log, local storage and the flows', async () => {
    assert.deepEqual(proxy.refused, []);
    assert.deepEqual(proxy.plain, []);
    assert.deepEqual(proxy.tlsErrors, []);
    for (const host of PROVIDER_HOSTS) assert.ok(proxy.tunnels.some((t) => t.host === host), host);

    // The probe saw the connectors' own lines, so it was listening.
    const logged = consoleText.join('\n');
    for (const name of ['OpenAIInterface', 'AnthropicInterface', 'GeminiInterface', 'PerplexityInterface'])
      assert.ok(logged.includes(`${name} generate called:`), name);
    const storage = await s.execute(`return JSON.stringify(Object.entries(localStorage))`);
    const { ok: flows } = await s.invoke('get_all_flows', {});
    const logs = join(app.home, '.tarnwell', 'logs');
    const errorLog = existsSync(logs) ? readdirSync(logs).map((f) => readFileSync(join(logs, f), 'utf8')).join('') : '';
    for (const [provider, key] of Object.entries(KEYS)) {
      assert.ok(!logged.includes(key), `${provider} key in the page console`);
      assert.ok(!app.output.text.includes(key), `${provider} key in the app's output`);
      assert.ok(!errorLog.includes(key), `${provider} key in the error log`);
      assert.ok(!storage.includes(key), `${provider} key in local storage`);
      assert.ok(!JSON.stringify(flows).includes(key), `${provider} key in a stored flow`);
    }
  });

  it('left no key in the clear on disk: the database and its side files, the web view\'s storage, the exported sessions', async () => {
    const app_dir = join(app.home, '.tarnwell');
    const dbFiles = readdirSync(app_dir).filter((f) => f.startsWith('tarnwell.db')).map((f) => join(app_dir, f));
    assert.ok(dbFiles.includes(join(app_dir, 'tarnwell.db')));
    // What WebKit keeps for the page (local storage among it) lives under
    // the app's data and cache folders; it writes local storage lazily, so
    // wait for the settings mirror to reach its file.
    const webData = [join(app.home, '.local/share/com.quillory.app'), join(app.home, '.cache/com.quillory.app')];
    const mirror = [Buffer.from('ollamaAddress', 'utf16le'), Buffer.from('ollamaAddress')];
    let storageFiles = [];
    for (const end = Date.now() + 15000; ; await sleep(250)) {
      storageFiles = webData.flatMap(filesBelow).filter((f) => /localstorage/i.test(f));
      if (storageFiles.some((f) => mirror.some((m) => readFileSync(f).includes(m)))) break;
      if (Date.now() > end) assert.fail(`local storage never reached disk: ${storageFiles.join(' ')}`);
    }
    const files = [...dbFiles, ...webData.flatMap(filesBelow), ...exported];
    for (const file of files) {
      const bytes = readFileSync(file);
      for (const [provider, key] of Object.entries(KEYS)) {
        for (const encoding of ['utf8', 'utf16le'])
          assert.ok(!bytes.includes(Buffer.from(key, encoding)), `${provider} key (${encoding}) in ${file}`);
      }
    }
  });
});
