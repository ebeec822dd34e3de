// How much of each canvas node is drawn. On a flow of hundreds of nodes,
// building and drawing all of them is most of the cost of opening it and of
// every frame after; only drawing changes here: the components, their data
// and their state stay as they are.
// - A node's body (its fields, connector, answer) is built the first time the
//   node comes near the canvas's view, and then kept: until then the node
//   shows its frame, title and handles at about its full size, so edges, the
//   minimap and fitting the view see the graph as it is. `reveal` builds it at
//   once, for work that needs it off screen (running a prompt).
// - Nodes far from the canvas's view carry the attribute `data-offscreen`:
//   the node styles skip laying out and drawing their long texts there.
// - No text box scrolls out of view, nor anywhere while the canvas is zoomed
//   out below OVERVIEW_ZOOM (the canvas then carries `data-overview`): a
//   scrolling box is a compositing layer of its own, and one inside the zoomed
//   canvas makes the whole canvas a layer, drawn at full size however far it
//   is zoomed out.
//
// One IntersectionObserver per canvas, shared by the nodes on it. A node is
// marked from its mounting until the first report, so a flow opens without
// drawing what is out of view.
import { nextTick, onBeforeUnmount, onMounted, ref } from 'vue'

export const OFFSCREEN_ATTRIBUTE = 'data-offscreen'
export const OVERVIEW_ATTRIBUTE = 'data-overview'
// Below this zoom a text box's lines are too small to read, let alone scroll.
export const OVERVIEW_ZOOM = 0.5
// Half the view on every side is drawn ahead, so a pan or zoom reaches
// nodes that are already drawn.
export const VIEW_MARGIN = '50%'
const CANVAS_SELECTOR = '.vue-flow'

const canObserve = () => typeof IntersectionObserver === 'function'

const observers = new WeakMap()
// element -> called when it first comes near the view
const onSeen = new WeakMap()

function observerFor(root) {
  let shared = observers.get(root)
  if (!shared) {
    const observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          entry.target.toggleAttribute(OFFSCREEN_ATTRIBUTE, !entry.isIntersecting)
          if (entry.isIntersecting) onSeen.get(entry.target)?.()
        }
      },
      { root, rootMargin: VIEW_MARGIN },
    )
    shared = { observer, count: 0 }
    observers.set(root, shared)
  }
  return shared
}

// Marks `element` while it lies outside the view of the canvas holding it,
// and calls `seen` whenever it comes near the view. Returns the function that
// stops watching and clears the mark, or null without a canvas or an
// IntersectionObserver: nothing is marked then.
export function markWhileOffscreen(element, seen) {
  const root = element?.closest?.(CANVAS_SELECTOR)
  if (!root || !canObserve()) return null
  const shared = observerFor(root)
  if (seen) onSeen.set(element, seen)
  element.setAttribute(OFFSCREEN_ATTRIBUTE, '')
  shared.observer.observe(element)
  shared.count += 1
  let stopped = false
  return () => {
    if (stopped) return
    stopped = true
    shared.observer.unobserve(element)
    onSeen.delete(element)
    element.removeAttribute(OFFSCREEN_ATTRIBUTE)
    shared.count -= 1
    if (shared.count === 0) {
      shared.observer.disconnect()
      observers.delete(root)
    }
  }
}

// For a node component: marks its root element (a template ref) while
// mounted. `shown` turns true when the node first comes near the view (at
// once where nothing can be observed) and stays true; `reveal()` turns it
// true now and resolves once the body is built.
export function useNodeVisibility(elementRef) {
  const shown = ref(!canObserve())
  const seen = () => {
    shown.value = true
  }
  let stop = null
  onMounted(() => {
    stop = markWhileOffscreen(elementRef.value, seen)
    if (!stop) seen()
  })
  onBeforeUnmount(() => stop?.())
  async function reveal() {
    if (shown.value) return
    seen()
    await nextTick()
  }
  return { shown, reveal }
}

// The value of the canvas's OVERVIEW_ATTRIBUTE at `zoom` (undefined: absent).
export const overviewAttribute = (zoom) => (zoom < OVERVIEW_ZOOM ? '' : undefined)
