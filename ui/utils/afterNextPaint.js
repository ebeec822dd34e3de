// Resolves once the page has painted its next frame: work started then, such
// as handing a flow of many MiB to the bridge, never holds up the frame that
// shows what was just typed. Resolves at once where no frame will come: no
// frames at all, a hidden page, or a page being left (its last saves must
// still go out before it unloads).
const MAX_WAIT_MS = 100

let leaving = false
const waiting = new Set()

function releaseAll() {
  for (const done of [...waiting]) done()
}

if (typeof window !== 'undefined') {
  window.addEventListener('pagehide', () => {
    leaving = true
    releaseAll()
  })
  window.addEventListener('pageshow', () => {
    leaving = false
  })
}

export function afterNextPaint() {
  if (leaving || typeof requestAnimationFrame !== 'function' || document.visibilityState === 'hidden') {
    return Promise.resolve()
  }
  return new Promise((resolve) => {
    let timer = null
    const done = () => {
      if (!waiting.delete(done)) return
      clearTimeout(timer)
      resolve()
    }
    waiting.add(done)
    // The frame runs the callback, then paints; the timeout lands after it.
    requestAnimationFrame(() => setTimeout(done, 0))
    // Frames may stop meanwhile (the window hidden).
    timer = setTimeout(done, MAX_WAIT_MS)
  })
}
