// Save Outputs and the prompt library in the real app: a session with a text
// answer and an image answer, stored as the editor stores it; its prompt kept
// in the library and added back as a node; the export written into
// ~/Downloads, its Markdown rendered and shown with its image.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, it } from 'node:test';

import { ORIGIN, storedFlow } from './canvas.js';
import { sleep, startApp } from './webdriver.js';

let app;
let s;

// A picture worth looking at in the screenshot of the rendered Markdown.
const PNG = spawnSync('convert', ['-size', '240x140', 'gradient:#3498db-#f39c12', 'png:-']).stdout;
assert.ok(PNG.length > 100, 'ImageMagick made no PNG');

const FLOW_ID = '6f1c2d3e-4b5a-4c6d-8e9f-0a1b2c3d4e5f';
const TEXT_ANSWER = 'Otters hold hands while they sleep.\n\n- so they do not drift apart\n- **rafts** of otters';
const elements = [
  { id: 'node-1', type: 'source', position: { x: -950, y: 0 },
    data: { sourceType: 'text', sourceText: 'Notes about otters.', response: 'Notes about otters.' } },
  { id: 'node-2', type: 'prompt', position: { x: -50, y: 0 },
    data: { label: 'Summary', promptTemplate: 'Summarise the notes.', response: TEXT_ANSWER,
      modelProvider: 'perplexity', selectedModel: 'sonar', isImage: false, modelConfig: { temperature: 0.4 } } },
  { id: 'node-3', type: 'prompt', position: { x: 900, y: 0 },
    data: { label: 'Otter picture #1', promptTemplate: 'Draw an otter.',
      response: `Generated Image:\ndata:image/png;base64,${PNG.toString('base64')}`,
      modelProvider: 'perplexity', selectedModel: 'sonar', isImage: true } },
  { id: 'edge-node-1-node-2', source: 'node-1', target: 'node-2', type: 'default', animated: true, data: {} },
  { id: 'edge-node-2-node-3', source: 'node-2', target: 'node-3', type: 'default', animated: true, data: {} },
];

const toastText = () => s.execute(`return document.querySelector('.toast-container')?.textContent ?? ''`);

async function clickButton(css, text) {
  for (const el of await s.findAll(css)) if ((await s.text(el)).trim() === text) return s.click(el);
  throw new Error(`no button "${text}" in ${css}`);
}

async function openSeededSession() {
  await s.navigate(`${ORIGIN}/sessions`);
  await s.waitUntil(`return document.querySelector('.sessions-view')`);
  const saved = await s.invoke('save_flow', { id: FLOW_ID, name: 'Otter answers', data: JSON.stringify(elements) });
  assert.deepEqual(saved, { ok: null });
  await s.refresh();
  await s.waitUntil(`return document.querySelector('.session-card')`);
  await s.click(await s.find('.session-card .btn-primary'));
  await s.waitUntil(`return document.querySelectorAll('.vue-flow__node').length === 3 &&
    document.querySelector('.response-image')?.complete`);
  // The shell's native question cannot be answered from the driver.
  await s.execute(`window.confirm = () => Promise.resolve(true)`);
}

before(async () => {
  app = await startApp();
  s = app.session;
  await openSeededSession();
});

after(async () => {
  await app?.stop();
});

describe('prompt library', () => {
  it('keeps a node\'s prompt and adds it back as a node', async () => {
    await s.screenshot('outputs-seeded');
    await clickButton('.vue-flow__node-prompt[data-id="node-2"] .action-button', 'Save');
    await s.waitUntil(`return document.querySelector('.toast-container')?.textContent.includes('Prompt saved')`);
    assert.equal(await s.execute(`return document.querySelector('.dialog-overlay')`), null);

    const { ok: rows } = await s.invoke('get_all_prompts', {});
    assert.equal(rows.length, 1);
    assert.deepEqual(
      [rows[0].name, rows[0].prompt, rows[0].model_provider, rows[0].model, JSON.parse(rows[0].model_config)],
      ['Summary', 'Summarise the notes.', 'perplexity', 'sonar',
        { temperature: 0.4, maxTokens: 1000, topP: 1, frequencyPenalty: 0, presencePenalty: 0 }],
    );

    await clickButton('.flow-toolbar button', 'Prompt Library');
    await s.waitUntil(`return document.querySelector('[data-testid="library-item"]')`);
    const shown = await s.execute(`const item = document.querySelector('[data-testid="library-item"]');
      return [item.querySelector('.item-name').textContent, item.querySelector('.item-model').textContent,
        item.querySelector('.item-preview').textContent]`);
    assert.deepEqual(shown, ['Summary', 'perplexity - sonar', 'Summarise the notes.']);
    await s.screenshot('outputs-library');

    await s.click(await s.find('[data-testid="library-add"]'));
    await s.waitUntil(`return !document.querySelector('.dialog-overlay') &&
      document.querySelectorAll('.vue-flow__node-prompt').length === 3`);
    const end = Date.now() + 10000;
    let added;
    while (!added) {
      added = (await storedFlow(s)).elements.find((e) => e.type === 'prompt' && !['node-2', 'node-3'].includes(e.id));
      if (!added && Date.now() > end) throw new Error('the added node was never stored');
      if (!added) await sleep(100);
    }
    assert.match(added.id, /^node-\d+$/);
    assert.deepEqual(
      [added.data.label, added.data.promptTemplate, added.data.modelProvider, added.data.selectedModel,
        added.data.response, added.data.modelConfig.temperature],
      ['Summary', 'Summarise the notes.', 'perplexity', 'sonar', '', 0.4],
    );
    await s.screenshot('outputs-library-node-added');
  });

  it('removes an entry after the question', async () => {
    await clickButton('.flow-toolbar button', 'Prompt Library');
    await s.waitUntil(`return document.querySelector('[data-testid="library-item"]')`);
    await s.click(await s.find('[data-testid="library-delete"]'));
    await s.waitUntil(`return document.querySelector('[data-testid="library-empty"]')`);
    assert.deepEqual((await s.invoke('get_all_prompts', {})).ok, []);
    await s.screenshot('outputs-library-empty');
    await s.click(await s.find('[data-testid="library-close"]'));
    await s.waitUntil(`return !document.querySelector('.dialog-overlay')`);
  });
});

describe('Save Outputs', () => {
  let folder;

  it('writes the Markdown and the image into a new folder under Downloads', async () => {
    await clickButton('.flow-toolbar button', 'Save Outputs...');
    const toast = await s.waitUntil(`const t = document.querySelector('.toast-container')?.textContent ?? '';
      return t.includes('Files saved to') && t`);
    await s.screenshot('outputs-saved');

    const downloads = join(app.home, 'Downloads');
    const folders = readdirSync(downloads).filter((n) => n.startsWith('tarnwell_outputs_'));
    assert.equal(folders.length, 1);
    assert.match(folders[0], /^tarnwell_outputs_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z$/);
    assert.ok(toast.includes(`Files saved to ${folders[0]} in your Downloads folder`), toast);
    folder = join(downloads, folders[0]);

    assert.deepEqual(readdirSync(folder).sort(), ['conversation.md', 'images']);
    assert.deepEqual(readdirSync(join(folder, 'images')), ['image_1_Otter picture #1.png']);
    assert.ok(readFileSync(join(folder, 'images', 'image_1_Otter picture #1.png')).equals(PNG));

    const md = readFileSync(join(folder, 'conversation.md'), 'utf8');
    assert.match(md, /^# Tarnwell Export - Consolidated Output\n\nExported on: .+\n\n/);
    const sections = [...md.matchAll(/^## (.+)$/gm)].map((m) => m[1]);
    // The node added from the library has no answer: it is not exported.
    assert.deepEqual(sections, ['node-1', 'Summary', 'Otter picture #1']);
    assert.ok(md.includes(`\n\n## Summary\n\n${TEXT_ANSWER}\n\n---\n\n`));
    assert.ok(md.endsWith(
      '\n\n## Otter picture #1\n\n![Otter picture #1](<images/image_1_Otter picture %231.png>)\n\n' +
      '*Generated image response*\n\n'));
  });

  it('shows its image once the Markdown is rendered', async () => {
    const rendered = spawnSync('markdown_py', [join(folder, 'conversation.md')], { encoding: 'utf8' });
    assert.equal(rendered.status, 0, rendered.stderr);
    const [, src] = rendered.stdout.match(/<img alt="Otter picture #1" src="([^"]+)"/) ?? [];
    assert.ok(src, rendered.stdout);
    assert.ok(existsSync(join(folder, decodeURIComponent(src))), `no file for ${src}`);

    const page = join(folder, 'conversation.html');
    writeFileSync(page, `<!doctype html><meta charset="utf-8"><body style="font-family: sans-serif">${rendered.stdout}`);
    await s.navigate(pathToFileURL(page).href);
    const size = await s.waitUntil(`const img = document.querySelector('img');
      return img && img.complete && img.naturalWidth > 0 && [img.naturalWidth, img.naturalHeight]`);
    assert.deepEqual(size, [240, 140]);
    assert.equal(await s.execute(`return document.querySelectorAll('h2').length`), 3);
    await s.screenshot('outputs-markdown-rendered');
  });
});
