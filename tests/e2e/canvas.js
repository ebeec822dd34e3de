// Steps on the editor canvas shared by the real-window tests: typing,
// pointer drags, reading the stored flow, and building the small source →
// prompt graph most editor tests start from.
import { sleep } from './webdriver.js';

export const ORIGIN = 'quillory://localhost';
export const ENTER = '\uE007';

export const typeInto = (s, el, text) => s.cmd('POST', `/element/${el}/value`, { text });

// One pointer drag from the centre of `fromCss` by (dx, dy), or onto `toCss`.
export async function drag(s, fromCss, { dx = 0, dy = 0, toCss } = {}) {
  const from = await s.find(fromCss);
  const origin = (el) => ({ 'element-6066-11e4-a52e-4f735466cecf': el });
  const end = toCss
    ? { type: 'pointerMove', duration: 200, origin: origin(await s.find(toCss)), x: 0, y: 0 }
    : { type: 'pointerMove', duration: 200, origin: 'pointer', x: dx, y: dy };
  await s.cmd('POST', '/actions', {
    actions: [{
      type: 'pointer',
      id: 'mouse',
      parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', duration: 0, origin: origin(from), x: 0, y: 0 },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerMove', duration: 100, origin: 'pointer', x: 5, y: 5 },
        end,
        { type: 'pointerUp', button: 0 },
      ],
    }],
  });
  await s.cmd('DELETE', '/actions');
}

// The most recently saved flow, with its elements parsed.
export async function storedFlow(s) {
  const { ok: list } = await s.invoke('get_all_flows_metadata', {});
  const { ok: flow } = await s.invoke('get_flow', { id: list[0].id });
  return { ...flow, elements: JSON.parse(flow.data) };
}

// Creates a session named `name`, adds a source and a prompt node, wires
// them and types both texts.
export async function buildSourcePromptGraph(s, name, { source, prompt }) {
  await s.navigate(`${ORIGIN}/sessions`);
  await s.waitUntil(`return document.querySelector('.sessions-view')`);
  await s.click(await s.find('.header-actions .btn-primary'));
  const field = await s.find('#session-name');
  await s.waitUntil(`return document.activeElement && document.activeElement.id === 'session-name'`);
  await typeInto(s, field, `${name}${ENTER}`);
  await s.waitUntil(`return location.pathname === '/editor' && document.querySelector('.vue-flow')`);

  // The canvas fits its first node into view, zoomed in: zoom out to about 1.
  // Both new nodes land at the window centre: move the source aside first.
  await s.click(await s.find('[data-testid="add-source"]'));
  await s.waitUntil(`return document.querySelector('.vue-flow__node-source')?.style.visibility === 'visible'`);
  await sleep(300);
  for (let i = 0; i < 4; i++) await s.click(await s.find('.vue-flow__controls-zoomout'));
  await sleep(300);
  await drag(s, '.vue-flow__node-source .node-title', { dx: -560, dy: -200 });
  await s.click(await s.find('[data-testid="add-node"]'));
  await s.waitUntil(`return document.querySelector('.vue-flow__node-prompt')?.style.visibility === 'visible'`);

  await drag(s, '.vue-flow__node-source .vue-flow__handle.source', { toCss: '.vue-flow__node-prompt .vue-flow__handle.target' });
  await s.waitUntil(`return document.querySelectorAll('.vue-flow__edge').length === 1`);

  await typeInto(s, await s.find('[data-testid="source-input"]'), source);
  await typeInto(s, await s.find('[data-testid="prompt-input"]'), prompt);
}
