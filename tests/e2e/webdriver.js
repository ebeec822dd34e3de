// A small W3C WebDriver client and the harness that starts the real app
// under Xvfb through WebKitWebDriver. Loopback only; no dependencies.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { withRenderEnv } from './renderEnv.js';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const appBinary = resolve(repoRoot, process.env.QUILLORY_BIN ?? 'build/quillory');
export const screenshotDir = join(repoRoot, 'build', 'screenshots');

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

// Xvfb picks a free display itself and writes its number on fd 3. A server
// that other programs run (in another mount namespace, say) can still hold
// the number it picks: then it exits, and the next try names a random one.
function startXvfbOnce(display) {
  return new Promise((resolveDisplay, reject) => {
    const args = [...(display ? [display] : []), '-displayfd', '3', '-screen', '0', '1600x1000x24',
      '-nolisten', 'tcp'];
    const proc = spawn('Xvfb', args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
    let text = '';
    let log = '';
    proc.stderr.on('data', (chunk) => { log += chunk; });
    const timer = setTimeout(() => {
      proc.kill('SIGKILL');
      reject(new Error('Xvfb did not report a display'));
    }, 10000);
    proc.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolveDisplay({ proc, display: `:${text.trim()}` });
      }
    });
    proc.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb exited with ${code}: ${log}`));
    });
  });
}

async function startXvfb() {
  let last;
  for (let attempt = 0; attempt < 8; attempt++) {
    const display = attempt === 0 ? null : `:${100 + Math.floor(Math.random() * 800)}`;
    try {
      return await startXvfbOnce(display);
    } catch (err) {
      last = err;
    }
  }
  throw last;
}

// Collects a child's output and lets a test wait for a line.
class OutputLog {
  constructor() {
    this.text = '';
    this.waiters = [];
  }
  push(chunk) {
    this.text += chunk;
    this.waiters = this.waiters.filter((w) => !w());
  }
  lines() {
    return this.text.split('\n');
  }
  waitFor(predicate, timeoutMs = 10000) {
    return new Promise((resolveWait, reject) => {
      const check = () => {
        const hit = this.lines().find(predicate);
        if (hit === undefined) return false;
        clearTimeout(timer);
        resolveWait(hit);
        return true;
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== check);
        reject(new Error(`no matching output line within ${timeoutMs} ms:\n${this.text}`));
      }, timeoutMs);
      if (!check()) this.waiters.push(check);
    });
  }
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }
  async cmd(method, path, body) {
    const res = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: body ? { 'Content-Type': 'application/json' } : undefined,
      body: body ? JSON.stringify(body) : undefined,
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${json.value?.error}: ${json.value?.message}`);
    return json.value;
  }
  navigate(url) { return this.cmd('POST', '/url', { url }); }
  url() { return this.cmd('GET', '/url'); }
  title() { return this.cmd('GET', '/title'); }
  windowRect() { return this.cmd('GET', '/window/rect'); }
  refresh() { return this.cmd('POST', '/refresh', {}); }
  execute(script, args = []) { return this.cmd('POST', '/execute/sync', { script, args }); }
  executeAsync(script, args = []) { return this.cmd('POST', '/execute/async', { script, args }); }
  async find(css) {
    const el = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return el[ELEMENT];
  }
  async findAll(css) {
    const els = await this.cmd('POST', '/elements', { using: 'css selector', value: css });
    return els.map((e) => e[ELEMENT]);
  }
  click(el) { return this.cmd('POST', `/element/${el}/click`, {}); }
  text(el) { return this.cmd('GET', `/element/${el}/text`); }
  // Waits for the page to be painted first: fonts and images loaded, then two
  // animation frames, the second of which starts once the first is drawn.
  // A screenshot taken earlier shows the page's background only.
  async screenshot(name) {
    await this.executeAsync(`const done = arguments[arguments.length - 1];
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const loaded = (img) => img.complete ||
        new Promise((r) => { img.addEventListener('load', r); img.addEventListener('error', r); });
      document.fonts.ready
        .then(() => Promise.all([...document.images].map(loaded)))
        .then(frame).then(frame).then(() => done(true));`);
    const data = await this.cmd('GET', '/screenshot');
    mkdirSync(screenshotDir, { recursive: true });
    const file = join(screenshotDir, `${name}.png`);
    writeFileSync(file, Buffer.from(data, 'base64'));
    return file;
  }
  // Calls the bridge from the page; answers {ok} or {err} with the raw reason.
  invoke(cmd, args) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__DESKTOP_INTERNALS__.invoke(arguments[0], arguments[1]).then(
         (value) => done({ ok: value === undefined ? null : value }),
         (reason) => done({ err: reason, type: typeof reason }));`,
      [cmd, args],
    );
  }
  // Polls a condition in the page until it holds.
  async waitUntil(script, timeoutMs = 10000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.execute(script);
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for: ${script}`);
      await sleep(100);
    }
  }
}

// Starts Xvfb, WebKitWebDriver and a session that runs the app with a fresh
// HOME and the harness's renderer settings (renderEnv.js). output holds
// everything the app printed. env: extra variables for the driver and so the
// app (a proxy, a PATH; an empty renderer variable leaves WebKit's default);
// browserOptions: extra entries of "webkitgtk:browserOptions" (certificates).
export async function startApp({ prepareHome, env = {}, browserOptions = {} } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'quillory-e2e-'));
  mkdirSync(join(home, 'Downloads'));
  prepareHome?.(home);
  const xvfb = await startXvfb();
  const port = await freePort();
  const output = new OutputLog();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=local'], {
    env: withRenderEnv({ ...process.env, HOME: home, DISPLAY: xvfb.display, NO_AT_BRIDGE: '1', ...env }),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  driver.stdout.on('data', (c) => output.push(c.toString()));
  driver.stderr.on('data', (c) => output.push(c.toString()));
  const base = `http://127.0.0.1:${port}`;

  const stop = async (session) => {
    if (session) await fetch(`${base}/session/${session.id}`, { method: 'DELETE' }).catch(() => {});
    driver.kill('SIGTERM');
    xvfb.proc.kill('SIGTERM');
  };

  try {
    const end = Date.now() + 10000;
    for (;;) {
      const up = await fetch(`${base}/status`).then((r) => r.ok, () => false);
      if (up) break;
      if (Date.now() > end) throw new Error('WebKitWebDriver did not start');
      await sleep(50);
    }
    const res = await fetch(`${base}/session`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        capabilities: {
          alwaysMatch: {
            'webkitgtk:browserOptions': { binary: appBinary, args: ['--automation'], ...browserOptions },
          },
        },
      }),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`new session: ${JSON.stringify(json)}\n${output.text}`);
    const session = new Session(base, json.value.sessionId);
    return { session, output, home, display: xvfb.display, stop: () => stop(session) };
  } catch (err) {
    await stop(null);
    throw err;
  }
}
