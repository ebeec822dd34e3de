// The sessions page in the real app: create, rename, export (a real download
// into ~/Downloads), import of the exported file, delete.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { sleep, startApp } from './webdriver.js';

const ORIGIN = 'quillory://localhost';
const ENTER = '\uE007';

let app;
let s;

// Native dialogs cannot be answered from the driver: record alerts, answer
// the asynchronous confirm with yes.
const STUB_DIALOGS = `window.__alerts = [];
  window.alert = (m) => { window.__alerts.push(String(m)); };
  window.confirm = () => Promise.resolve(true);`;

// Typing into a focused field whose text is selected replaces that text.
// (Element Clear would blur the field, which ends a rename.)
function type(el, text) {
  return s.cmd('POST', `/element/${el}/value`, { text });
}

async function openSessionsPage() {
  await s.navigate(`${ORIGIN}/sessions`);
  await s.waitUntil(`return document.querySelector('.sessions-view') &&
    !document.body.innerText.includes('Loading sessions...')`);
  await s.execute(STUB_DIALOGS);
}

const cardNames = () =>
  s.execute(`return [...document.querySelectorAll('.session-name')].map((e) => e.textContent)`);

async function storedFlows() {
  const { ok } = await s.invoke('get_all_flows_metadata', {});
  return Promise.all(ok.map(async (f) => (await s.invoke('get_flow', { id: f.id })).ok));
}

async function buttonOf(cardIndex, text) {
  const buttons = await s.findAll(`.session-card:nth-child(${cardIndex + 1}) .session-actions button`);
  for (const b of buttons) if ((await s.text(b)) === text) return b;
  throw new Error(`no button ${text}`);
}

before(async () => {
  app = await startApp();
  s = app.session;
});

after(async () => {
  await app?.stop();
});

describe('sessions page', () => {
  let exported;

  it('starts empty and creates a session that opens the editor', async () => {
    await openSessionsPage();
    assert.match(await s.execute(`return document.body.innerText`), /Create Your First Flow/);
    await sleep(300);
    await s.screenshot('sessions-empty');
    await s.click(await s.find('.header-actions .btn-primary'));
    const field = await s.find('#session-name');
    // The dialog selects its text 50 ms after opening.
    await s.waitUntil(`return document.activeElement && document.activeElement.id === 'session-name'`);
    await type(field, `Research notes${ENTER}`);
    await s.waitUntil(`return location.pathname === '/editor'`);
    const flows = await storedFlows();
    assert.equal(flows.length, 1);
    assert.equal(flows[0].name, 'Research notes');
    assert.equal(flows[0].data, '[]');
    assert.match(flows[0].id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it('renames in place, keeping the elements', async () => {
    const [before] = await storedFlows();
    const data = JSON.stringify([{ id: 'src-1', type: 'source', position: { x: 1, y: 2 }, data: { text: 'hello' } }]);
    assert.deepEqual(await s.invoke('save_flow', { id: before.id, name: before.name, data }), { ok: null });
    await openSessionsPage();
    await s.click(await s.find('.session-name'));
    const field = await s.find('.name-input');
    await type(field, `Renamed notes${ENTER}`);
    await s.waitUntil(`return !document.querySelector('.name-input')`);
    assert.deepEqual(await cardNames(), ['Renamed notes']);
    const [after] = await storedFlows();
    assert.equal(after.name, 'Renamed notes');
    assert.equal(after.data, data);
  });

  it('exports the session as a JSON download into ~/Downloads', async () => {
    const downloads = join(app.home, 'Downloads');
    await s.click(await buttonOf(0, 'Export'));
    const line = await app.output.waitFor((l) => l.startsWith('Download finished: ') && l.endsWith('success: true'));
    const dest = line.slice(line.indexOf(' to ') + 4, line.lastIndexOf(', success:'));
    assert.equal(readdirSync(downloads).length, 1);
    const text = readFileSync(dest, 'utf8');
    const parsed = JSON.parse(text);
    assert.deepEqual(Object.keys(parsed), ['name', 'data']);
    assert.equal(parsed.name, 'Renamed notes');
    assert.equal(text, JSON.stringify(parsed, null, 2));
    assert.equal(parsed.data[0].data.text, 'hello');
    exported = dest;
  });

  it('imports the exported file as a second session with a new id', async () => {
    assert.ok(exported, 'export must have run');
    const input = await s.find('[data-testid="import-file"]');
    await s.cmd('POST', `/element/${input}/value`, { text: exported });
    await s.waitUntil(`return window.__alerts.length > 0`);
    assert.deepEqual(await s.execute(`return window.__alerts`), ['Session imported successfully!']);
    await s.waitUntil(`return document.querySelectorAll('.session-card').length === 2`);
    assert.deepEqual(await cardNames(), ['Renamed notes', 'Renamed notes']);
    const flows = await storedFlows();
    assert.equal(flows.length, 2);
    assert.notEqual(flows[0].id, flows[1].id);
    assert.equal(flows[0].data, flows[1].data);
    await sleep(300);
    await s.screenshot('sessions-list');
  });

  it('deletes one session after the confirmation', async () => {
    const [newest, older] = await storedFlows();
    await s.click(await buttonOf(0, 'Delete'));
    await s.waitUntil(`return document.querySelectorAll('.session-card').length === 1`);
    const flows = await storedFlows();
    assert.deepEqual(flows.map((f) => f.id), [older.id]);
    assert.notEqual(newest.id, older.id);
  });
});
