// The real app in a real window, driven through WebKitWebDriver under Xvfb:
// start-up, the asset scheme, the IPC bridge and its permission checks, the
// link and download handling. Screenshots land in build/screenshots/.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { connect } from 'node:net';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { sleep, startApp } from './webdriver.js';

const ORIGIN = 'quillory://localhost';

// A desktop handler for https links that only records what it was given,
// so "open in the system browser" can be checked without a browser.
function installFakeBrowser(home) {
  const apps = join(home, '.local/share/applications');
  mkdirSync(apps, { recursive: true });
  const log = join(home, 'opened.txt');
  const script = join(home, 'fake-browser.sh');
  writeFileSync(script, `#!/bin/sh\necho "$1" >> '${log}'\n`, { mode: 0o755 });
  writeFileSync(join(apps, 'fake-browser.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Fake Browser', `Exec=${script} %u`,
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;', '',
  ].join('\n'));
  mkdirSync(join(home, '.config'), { recursive: true });
  writeFileSync(join(home, '.config/mimeapps.list'), [
    '[Default Applications]', 'x-scheme-handler/https=fake-browser.desktop',
    'x-scheme-handler/http=fake-browser.desktop', '',
  ].join('\n'));
  return log;
}

// Whether anything answers on Ollama's default port, which a fresh HOME uses.
function ollamaPortOpen() {
  return new Promise((resolve) => {
    const socket = connect(11434, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// The plugin commands of the shell's permission catalogue that the "main"
// window's capability in the manifest does not grant.
function refusedCatalogueCommands() {
  const read = (p) => JSON.parse(readFileSync(new URL(p, import.meta.url), 'utf8'));
  const catalogue = read('../../src/shell/tools/catalogue.json');
  const manifest = read('../../manifest/quillory.json');
  const granted = new Set();
  for (const cap of manifest.capabilities.filter((c) => c.windows.includes('main'))) {
    for (const perm of cap.permissions) {
      const [module, id] = perm.split(':');
      const cmds = id === 'default' ? catalogue.modules[module].default : [id.replace(/^allow-/, '').replaceAll('-', '_')];
      for (const c of cmds) granted.add(`plugin:${module}|${c}`);
    }
  }
  return Object.entries(catalogue.modules)
    .flatMap(([module, m]) => m.commands.map((c) => `plugin:${module}|${c}`))
    .filter((c) => !granted.has(c));
}

// Arguments that would act if the call got through.
const probeArgs = {
  'plugin:fs|read_file': { path: '/etc/passwd' },
  'plugin:fs|write_file': { path: '/tmp/x', data: [] },
  'plugin:fs|remove': { path: '/tmp' },
  'plugin:shell|execute': { program: 'sh', args: ['-c', 'true'] },
  'plugin:shell|spawn': { program: 'sh', args: ['-c', 'true'] },
  'plugin:window|set_title': { value: 'changed' },
};

let app;
let s;
let fakeBrowserLog;

before(async () => {
  app = await startApp({ prepareHome: (home) => { fakeBrowserLog = installFakeBrowser(home); } });
  s = app.session;
  await s.waitUntil(`return document.querySelector('#app') && document.querySelector('#app').children.length > 0`);
});

after(async () => {
  await app?.stop();
});

describe('start-up', () => {
  it('prints the start-up lines in order and opens one window "Quillory" of 1200 by 800', async () => {
    const lines = app.output.lines();
    const banner = lines.findIndex((l) => l === '=== QUILLORY APPLICATION STARTING ===');
    const migration = lines.indexOf("Settings table doesn't exist yet, no migration needed");
    const created = lines.indexOf('Window created successfully: main');
    assert.ok(banner >= 0 && banner < migration && migration < created, app.output.text);
    assert.equal(lines.filter((l) => l.startsWith('Window created successfully')).length, 1);
    assert.equal(await s.title(), 'Quillory');
    const rect = await s.windowRect();
    assert.equal(rect.width, 1200);
    assert.equal(rect.height, 800);
    assert.ok(existsSync(join(app.home, '.tarnwell', 'tarnwell.db')));
  });

  it('opens on the home page and, with no Ollama server, shows the banner', async () => {
    // Opened at the root of the asset scheme: the router's first route is "/".
    assert.equal(await s.url(), `${ORIGIN}/`);
    assert.equal(await ollamaPortOpen(), false, 'a server listens on 127.0.0.1:11434');
    const heading = await s.waitUntil(`return document.querySelector('.ollama-banner h3')?.textContent`);
    assert.equal(heading, 'Ollama Not Detected');
    const shown = await s.execute(`const home = document.querySelector('.home-view');
      return home && {
        text: home.innerText,
        logo: home.querySelector('img')?.alt,
        start: home.querySelector('a')?.getAttribute('href'),
        banner: document.querySelector('.ollama-banner').innerText,
      }`);
    assert.ok(shown, 'no home page');
    for (const text of ['Visual AI Prompt Chaining',
      'Design, test, and chain AI prompts visually. Create powerful workflows with a simple drag-and-drop interface.',
      'Get Started']) assert.ok(shown.text.includes(text), `${text} not in ${shown.text}`);
    assert.equal(shown.logo, 'Quillory Logo');
    assert.equal(shown.start, '/sessions');
    assert.match(shown.banner, /To use local AI models, please install and run Ollama:/);
    assert.match(shown.banner, /ollama pull llama2/);
    await s.screenshot('first-launch');
  });

  it('loads the page from the asset scheme', async () => {
    const page = await s.execute(`return {
      title: document.title,
      scripts: [...document.scripts].map((x) => x.src),
      styles: [...document.querySelectorAll('link[rel=stylesheet]')].map((x) => x.href),
      sheetsLoaded: document.styleSheets.length,
    }`);
    assert.equal(page.title, 'Quillory');
    assert.ok(page.scripts.some((src) => src.startsWith(`${ORIGIN}/assets/`)), page.scripts.join());
    assert.ok(page.sheetsLoaded >= 1);
  });
});

describe('asset scheme', () => {
  it('answers each asset with its content type and every unknown path with the index page', async () => {
    const got = await s.executeAsync(`const done = arguments[arguments.length - 1];
      const paths = ['/', '/index.html', '/favicon.ico', '/sessions', '/no/such/page',
        ...[...document.scripts].map((x) => new URL(x.src).pathname),
        ...[...document.querySelectorAll('link[rel=stylesheet]')].map((x) => new URL(x.href).pathname)];
      Promise.all(paths.map((p) => fetch(p).then(async (r) => ({
        path: p, status: r.status, type: r.headers.get('content-type'), body: await r.text() }))))
        .then(done, (e) => done(String(e)));`);
    assert.ok(Array.isArray(got), String(got));
    const index = got.find((r) => r.path === '/index.html');
    assert.equal(index.status, 200);
    assert.match(index.type, /^text\/html/);
    assert.match(index.body, /<div id="app"><\/div>/);
    for (const p of ['/', '/favicon.ico', '/sessions', '/no/such/page']) {
      const r = got.find((x) => x.path === p);
      assert.equal(r.body, index.body, p);
      assert.match(r.type, /^text\/html/, p);
    }
    for (const r of got.filter((x) => x.path.endsWith('.js'))) assert.match(r.type, /^text\/javascript/, r.path);
    for (const r of got.filter((x) => x.path.endsWith('.css'))) assert.match(r.type, /^text\/css/, r.path);
  });

  it('serves the page again on a reload of a route of the UI', async () => {
    await s.navigate(`${ORIGIN}/sessions`);
    await s.refresh();
    assert.equal(await s.url(), `${ORIGIN}/sessions`);
    await s.waitUntil(`return document.querySelector('#app') && document.querySelector('#app').children.length > 0`);
    assert.equal(await s.execute(`return typeof window.__DESKTOP_INTERNALS__.invoke`), 'function');
    await s.screenshot('sessions-after-reload');
  });
});

describe('IPC bridge', () => {
  it('answers an own command with its JSON value', async () => {
    assert.deepEqual(await s.invoke('get_all_flows_metadata', {}), { ok: [] });
  });

  it('keeps the key order the command wrote', async () => {
    const data = JSON.stringify([{ id: 'n1', z: 1, a: 2 }]);
    assert.deepEqual(await s.invoke('save_flow', { id: 'f1', name: 'Order', data }), { ok: null });
    try {
      // Read in the page: the driver's own serialisation does not keep key order.
      const got = await s.executeAsync(`const done = arguments[arguments.length - 1];
        window.__DESKTOP_INTERNALS__.invoke('get_flow', { id: 'f1' })
          .then((f) => done({ keys: Object.keys(f), data: f.data }), (e) => done({ err: e }));`);
      assert.deepEqual(got, { keys: ['id', 'name', 'data', 'created_at', 'updated_at'], data });
    } finally {
      assert.deepEqual(await s.invoke('delete_flow', { id: 'f1' }), { ok: null });
    }
  });

  it('rejects with plain texts: unknown names, bad arguments', async () => {
    assert.deepEqual(await s.invoke('x', {}), { err: 'Command x not found', type: 'string' });
    assert.deepEqual(await s.invoke('Get_all_flows', {}), { err: 'Command Get_all_flows not found', type: 'string' });
    const bad = await s.invoke('get_flow', {});
    assert.equal(bad.type, 'string');
    assert.match(bad.err, /^invalid args `id` for command `get_flow`/);
  });

  it('answers many calls at once, each exactly once', async () => {
    const got = await s.executeAsync(`const done = arguments[arguments.length - 1];
      const calls = [];
      for (let i = 0; i < 40; i++) calls.push(window.__DESKTOP_INTERNALS__.invoke(
        i % 2 ? 'get_all_flows_metadata' : 'plugin:os|arch', {}).then((v) => 'ok', (e) => 'err:' + e));
      Promise.all(calls).then(done);`);
    assert.equal(got.length, 40);
    assert.ok(got.every((x) => x === 'ok'), got.join());
  });
});

describe('plugin permissions', () => {
  it('serves the allowed OS commands and refuses the host name', async () => {
    assert.deepEqual(await s.invoke('plugin:os|platform', {}), { ok: 'linux' });
    assert.deepEqual(await s.invoke('plugin:os|family', {}), { ok: 'unix' });
    assert.deepEqual(await s.invoke('plugin:os|exe_extension', {}), { ok: '' });
    const consts = await s.execute(`return window.__DESKTOP_OS_PLUGIN_INTERNALS__`);
    assert.equal(consts.platform, 'linux');
    assert.equal(consts.eol, '\n');
    assert.ok(!('hostname' in consts));
  });

  // Every command of the shell's catalogue that the window's capability
  // does not grant, read from the same files the build resolves. The exact
  // not-allowed text shows the permission check answered before any plugin
  // saw the call (an unchecked call would reach the plugin, or find none).
  const refused = refusedCatalogueCommands();
  it('finds commands to refuse in every module of the catalogue', () => {
    const modules = new Set(refused.map((c) => c.split('|')[0]));
    assert.ok(refused.length > 40 && modules.size >= 12, refused.join(' '));
  });
  for (const [cmd, args] of [
    ...refused.map((c) => [c, probeArgs[c] ?? {}]),
    ['plugin:nosuch|thing', {}],
    ['plugin:os|platform ', {}],
    ['plugin:OS|platform', {}],
  ]) {
    it(`refuses ${cmd} with a not-allowed text`, async () => {
      assert.deepEqual(await s.invoke(cmd, args), {
        err: `Command ${cmd} is not allowed in this window`, type: 'string',
      });
    });
  }

  it('refuses every URL of the HTTP plugin', async () => {
    const got = await s.invoke('plugin:http|fetch', { clientConfig: { url: 'http://127.0.0.1:9/', method: 'GET' } });
    assert.equal(got.type, 'string');
    assert.match(got.err, /not allowed/);
  });

  it('refuses shell targets outside the pattern', async () => {
    for (const path of ['file:///etc/passwd', 'javascript:alert(1)', '/bin/sh', 'https://']) {
      const got = await s.invoke('plugin:shell|open', { path });
      assert.equal(got.type, 'string', path);
      assert.match(got.err, /not allowed/, path);
    }
  });
});

describe('pages that are not the app\'s own', () => {
  let server;
  let foreign;
  before(async () => {
    server = createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<!doctype html><title>elsewhere</title><p>elsewhere</p>');
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    foreign = `http://127.0.0.1:${server.address().port}/`;
  });
  after(() => server.close());

  it('gives a frame of another origin no way to the bridge', async () => {
    await s.navigate(`${ORIGIN}/`);
    await s.executeAsync(`const done = arguments[arguments.length - 1];
      const f = document.createElement('iframe'); f.id = 'foreign'; f.src = arguments[0];
      f.onload = () => done(true); document.body.appendChild(f);`, [foreign]);
    const frame = await s.find('#foreign');
    await s.cmd('POST', '/frame', { id: { 'element-6066-11e4-a52e-4f735466cecf': frame } });
    const inFrame = await s.executeAsync(`const done = arguments[arguments.length - 1];
      let answered = false;
      window.addEventListener('quillory-ipc-reply', () => { answered = true; });
      window.dispatchEvent(new CustomEvent('quillory-ipc-request',
        { detail: '1:22:get_all_flows_metadata{}' }));
      let viaTop;
      try { viaTop = typeof window.top.__DESKTOP_INTERNALS__; } catch (e) { viaTop = e.name; }
      setTimeout(() => done({
        internals: typeof window.__DESKTOP_INTERNALS__,
        handler: typeof (window.webkit && window.webkit.messageHandlers &&
          window.webkit.messageHandlers.quilloryIpc),
        viaTop, answered }), 1000);`);
    await s.cmd('POST', '/frame', { id: null });
    assert.deepEqual(inFrame, { internals: 'undefined', handler: 'undefined', viaTop: 'SecurityError', answered: false });
  });

  it('keeps the native handler out of the page\'s own world', async () => {
    const handler = await s.execute(`return typeof (window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.quilloryIpc)`);
    assert.equal(handler, 'undefined');
  });

  // The web view hands the bridge's scripts to every page of the scheme and
  // host whatever its port, so a page of another origin gets the relay: only
  // the native check of the window's address refuses its calls.
  it('refuses calls from a page that has the relay but another origin', async () => {
    await s.navigate(`${ORIGIN}/`);
    await s.execute(`location.href = 'quillory://localhost:4321/sessions'`);
    await s.waitUntil(`return location.port === '4321' && typeof window.__DESKTOP_INTERNALS__ === 'object'`);
    const got = await s.executeAsync(`const done = arguments[arguments.length - 1];
      window.__DESKTOP_INTERNALS__.invoke('get_all_flows_metadata', {}).then(
        (value) => done({ ok: value }), (reason) => done({ err: reason }));`);
    assert.deepEqual(got, { err: "IPC is only available to the app's own pages" });
    await s.navigate(`${ORIGIN}/`);
    assert.deepEqual(await s.invoke('get_all_flows_metadata', {}), { ok: [] });
  });

  it('gives a page navigated to elsewhere no bridge', async () => {
    await s.navigate(foreign);
    assert.equal(await s.execute(`return typeof window.__DESKTOP_INTERNALS__`), 'undefined');
    await s.navigate(`${ORIGIN}/`);
    assert.deepEqual(await s.invoke('get_all_flows_metadata', {}), { ok: [] });
  });
});

describe('links and dialogs', () => {
  it('opens a target="_blank" https link with the desktop handler and stays on the page', async () => {
    await s.navigate(`${ORIGIN}/`);
    await s.execute(`const a = document.createElement('a'); a.id = 'ext'; a.textContent = 'ext';
      a.href = 'https://ollama.example/download'; a.target = '_blank';
      a.style = 'position:fixed;top:200px;left:200px;z-index:99999;font-size:30px';
      document.body.appendChild(a);`);
    await s.click(await s.find('#ext'));
    const end = Date.now() + 10000;
    while (!existsSync(fakeBrowserLog) && Date.now() < end) await sleep(100);
    assert.equal(readFileSync(fakeBrowserLog, 'utf8').trim(), 'https://ollama.example/download');
    assert.equal(await s.url(), `${ORIGIN}/`);
  });

  it('replaces alert by a call that returns at once and confirm by a promise', async () => {
    const got = await s.execute(`const r = window.alert('hello'); const c = window.confirm('sure?');
      return { alert: r === undefined, confirm: c instanceof Promise }`);
    assert.deepEqual(got, { alert: true, confirm: true });
  });
});

describe('downloads', () => {
  it('saves a blob download in ~/Downloads under its last path piece, with the console lines', async () => {
    await s.navigate(`${ORIGIN}/`);
    const url = await s.execute(`const blob = new Blob(['{"flows":[]}'], { type: 'application/json' });
      const url = URL.createObjectURL(blob);
      const a = document.createElement('a'); a.href = url; a.download = 'session.json';
      document.body.appendChild(a); a.click(); return url;`);
    assert.match(url, /^blob:quillory:\/\/localhost\/[0-9a-f-]+$/);
    const name = url.slice(url.lastIndexOf('/') + 1);
    const dest = join(app.home, 'Downloads', name);
    await app.output.waitFor((l) => l === `Download finished: ${url} to ${dest}, success: true`);
    const lines = app.output.lines();
    const req = lines.indexOf(`Download requested from: ${url}`);
    assert.ok(req >= 0 && lines[req + 1] === `Saving to: ${dest}`, app.output.text);
    assert.equal(readFileSync(dest, 'utf8'), '{"flows":[]}');
    assert.deepEqual(readdirSync(join(app.home, 'Downloads')), [name]);
  });
});

describe('pages', () => {
  for (const route of ['', 'sessions', 'editor', 'settings', 'help']) {
    it(`renders /${route} and saves a screenshot`, async () => {
      await s.navigate(`${ORIGIN}/${route}`);
      await s.waitUntil(`return document.querySelector('#app') && document.querySelector('#app').children.length > 0`);
      await sleep(300);
      await s.screenshot(`page-${route || 'home'}`);
    });
  }
});
