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

// The Vue Flow store of the open canvas, found through the app's vnodes (the
// page keeps no handle to it). A function body for the page's scripts.
const CANVAS_STORE = `
  const canvasStore = () => {
    const stack = [document.getElementById('app')._vnode];
    while (stack.length) {
      const v = stack.pop();
      if (!v || typeof v !== 'object') continue;
      const c = v.component;
      if (c) {
        for (const sym of Object.getOwnPropertySymbols(c.provides)) {
          if (sym.description === 'vueFlow' && Object.prototype.hasOwnProperty.call(c.provides, sym)) return c.provides[sym];
        }
        stack.push(c.subTree);
      }
      if (Array.isArray(v.children)) stack.push(...v.children);
      if (v.suspense) stack.push(v.suspense.activeBranch);
    }
    throw new Error('no canvas store on the page');
  };`;

// Pans (and zooms) the canvas so the node `id` sits at the centre of the
// view at `zoom`, as a user's pan there would, and waits two frames.
export function centreNode(s, id, zoom = 1) {
  return s.executeAsync(
    `${CANVAS_STORE}
     const [id, zoom, done] = arguments;
     const store = canvasStore();
     const node = store.findNode(id);
     const pane = document.querySelector('.vue-flow').getBoundingClientRect();
     const { width, height } = node.dimensions;
     const cx = node.position.x + width / 2;
     const cy = node.position.y + Math.min(height, pane.height / zoom) / 2;
     store.setViewport({ x: pane.width / 2 - cx * zoom, y: pane.height / 2 - cy * zoom, zoom })
       .then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(store.viewport.value))));`,
    [id, zoom],
  );
}

// Key presses to whatever has the focus, as a keyboard sends them (no
// element is named, so nothing is scrolled into view first).
export async function pressKeys(s, text) {
  const actions = [];
  for (const key of text) actions.push({ type: 'keyDown', value: key }, { type: 'keyUp', value: key });
  await s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await s.cmd('DELETE', '/actions');
}
