// A stand-in IntersectionObserver that the test drives: jsdom has none, and a
// real one never reports there. `report(el, near)` delivers what the browser
// would when `el` comes near the view (true) or leaves it (false), to every
// observer watching it.
export function installFakeIntersectionObserver() {
  const had = Object.prototype.hasOwnProperty.call(globalThis, 'IntersectionObserver')
  const previous = globalThis.IntersectionObserver
  const observers = []

  class FakeIntersectionObserver {
    constructor(callback, options = {}) {
      this.callback = callback
      this.root = options.root ?? null
      this.rootMargin = options.rootMargin
      this.targets = new Set()
      this.disconnected = false
      observers.push(this)
    }
    observe(element) {
      this.targets.add(element)
    }
    unobserve(element) {
      this.targets.delete(element)
    }
    disconnect() {
      this.targets.clear()
      this.disconnected = true
    }
    takeRecords() {
      return []
    }
  }
  globalThis.IntersectionObserver = FakeIntersectionObserver

  return {
    observers,
    // The observers still watching something.
    live: () => observers.filter((o) => o.targets.size > 0),
    watching: (element) => observers.filter((o) => o.targets.has(element)),
    report(element, isIntersecting) {
      for (const o of observers) {
        if (o.targets.has(element)) o.callback([{ target: element, isIntersecting }], o)
      }
    },
    uninstall() {
      if (had) globalThis.IntersectionObserver = previous
      else delete globalThis.IntersectionObserver
    },
  }
}

// A `.vue-flow` element in the document, the canvas a node finds by
// `closest`; mount a node with `attachTo` it.
export function canvasElement() {
  const canvas = document.createElement('div')
  canvas.className = 'vue-flow'
  document.body.appendChild(canvas)
  return canvas
}
