// Keyboard and wheel handling of the editor page.

// Typing in a field or anywhere inside a node must not reach the canvas's
// shortcuts (Backspace deletes the selection there). Used on the document in
// the capture phase: stopping there keeps the key from every listener below
// and from the bubbling phase, while typing itself goes on.
export function keyboardGuard(event) {
  const target = event.target
  if (!(target instanceof Element)) return
  if (
    target.tagName === 'INPUT' ||
    target.tagName === 'TEXTAREA' ||
    target.getAttribute('contenteditable') === 'true' ||
    target.closest('.vue-flow__node')
  ) {
    event.stopPropagation()
  }
}

export const LINE_OR_PIXEL_STEP = 0.03
export const PINCH_OR_PAGE_STEP = 0.05

// Pinch gestures arrive as wheel events with the Control key.
export function wheelStep(event) {
  const fine = !event.ctrlKey && (event.deltaMode === 0 || event.deltaMode === 1)
  return fine ? LINE_OR_PIXEL_STEP : PINCH_OR_PAGE_STEP
}

// Wheel events that the canvas's own zoom did not take (over the controls or
// the minimap) zoom one step. Scrollable text inside nodes keeps its wheel.
export function createWheelHandler({ getZoom, zoomTo }) {
  return function onWheel(event) {
    if (event.target instanceof Element && event.target.closest('.nowheel')) return
    event.preventDefault()
    if (event.deltaY === 0) return
    const step = wheelStep(event)
    const zoom = getZoom()
    zoomTo(event.deltaY < 0 ? zoom * (1 + step) : zoom / (1 + step))
  }
}
