// The settings page in the real app: a saved key shows again after leaving
// and coming back, and neither the settings table nor the "settings" mirror
// holds it in plain text.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { sleep, startApp } from './webdriver.js';

const ORIGIN = 'quillory://localhost';
const KEY = 'sk-e2e-plaintext-marker-7f3a9c';

let app;
let s;

const fieldValue = (id) => s.execute(`return document.getElementById(arguments[0]).value`, [id]);

async function clickNav(text) {
  for (const link of await s.findAll('.nav-link')) {
    if ((await s.text(link)) === text) return s.click(link);
  }
  throw new Error(`no nav link ${text}`);
}

const waitLoaded = () =>
  s.waitUntil(`return document.getElementById('ollama_address') &&
    document.getElementById('ollama_address').value !== ''`);

before(async () => {
  app = await startApp();
  s = app.session;
});

after(async () => {
  await app?.stop();
});

describe('settings page', () => {
  it('a first visit shows empty keys, the default address and writes both local-storage entries', async () => {
    await s.navigate(`${ORIGIN}/settings`);
    await waitLoaded();
    await app.output.waitFor((l) => l === 'Setting retrieved successfully: ollama_address');
    assert.equal(await fieldValue('openai_api_key'), '');
    assert.equal(await fieldValue('ollama_address'), 'http://localhost:11434');
    await s.waitUntil(`return localStorage.getItem('settings') && localStorage.getItem('llm-provider-config')`);
    assert.match(await s.execute(`return localStorage.getItem('llm-provider-config')`), /"name":"Deepseek "/);
  });

  it('saves a typed key when the field is left, and shows it after coming back', async () => {
    const field = await s.find('#openai_api_key');
    await s.cmd('POST', `/element/${field}/value`, { text: KEY });
    await s.click(await s.find('.settings-content h1')); // leaving the field commits the change
    await s.waitUntil(`const t = document.querySelector('.toast-container');
      return t && t.textContent.includes('Settings saved successfully')`);
    await s.screenshot('settings-saved');
    await clickNav('Help');
    await s.waitUntil(`return location.pathname === '/help'`);
    await clickNav('Settings');
    await s.waitUntil(`const f = document.getElementById('openai_api_key');
      return f && f.value === ${JSON.stringify(KEY)}`);
    assert.equal(await fieldValue('openai_api_key'), KEY);
    assert.equal(await fieldValue('ollama_address'), 'http://localhost:11434');
    await sleep(300);
    await s.screenshot('settings-page');
    await s.execute(`document.querySelector('.main-content').scrollTop = 1e6`);
    await sleep(300);
    await s.screenshot('settings-page-bottom');
  });

  it('keeps the key out of the settings table and the database files', () => {
    const db = join(app.home, '.tarnwell', 'tarnwell.db');
    assert.ok(existsSync(db));
    let rows;
    try {
      rows = execFileSync('sqlite3', ['-readonly', '-json', db, 'SELECT key, value FROM settings'], { encoding: 'utf8' });
    } catch (err) {
      assert.fail(`reading the settings table with the sqlite3 CLI failed: ${err.message}`);
    }
    const settings = JSON.parse(rows || '[]');
    const openai = settings.find((r) => r.key === 'openai_api_key');
    assert.ok(openai, 'the key was saved');
    assert.notEqual(openai.value, KEY);
    assert.ok(settings.every((r) => !r.value.includes(KEY)), 'no row holds the key in plain text');
    // Nor any page of the file or its journal.
    for (const name of readdirSync(join(app.home, '.tarnwell'))) {
      if (!name.startsWith('tarnwell.db')) continue;
      assert.ok(!readFileSync(join(app.home, '.tarnwell', name)).includes(KEY), name);
    }
  });

  it('keeps the key out of the "settings" mirror and out of local storage altogether', async () => {
    const mirror = JSON.parse(await s.execute(`return localStorage.getItem('settings')`));
    assert.deepEqual(Object.keys(mirror), ['ollamaAddress', 'lastUpdated']);
    assert.equal(mirror.ollamaAddress, 'http://localhost:11434');
    assert.match(mirror.lastUpdated, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    const everything = await s.execute(`return JSON.stringify({ ...localStorage })`);
    assert.ok(!everything.includes(KEY));
  });

  it('writes no key to the console', () => {
    assert.ok(!app.output.text.includes(KEY));
  });
});
