import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { defineComponent, h, nextTick, ref } from 'vue'
import { OFFSCREEN_ATTRIBUTE, VIEW_MARGIN, useNodeVisibility } from './nodeVisibility.js'
import { canvasElement, installFakeIntersectionObserver } from '../test/intersectionObserver.js'

// The smallest node: a root element, and a body built only once `shown`.
const Node = defineComponent({
  setup(_props, { expose }) {
    const root = ref(null)
    const { shown, reveal } = useNodeVisibility(root)
    expose({ reveal })
    return () =>
      h('div', { ref: root, class: 'node' }, [
        h('span', { class: 'title' }, 'Title'),
        shown.value ? h('textarea', { class: 'body' }) : h('div', { class: 'body-pending' }),
      ])
  },
})

let io
let mounted
let canvases

function mountNode(attachTo) {
  const wrapper = mount(Node, { attachTo })
  mounted.push(wrapper)
  return wrapper
}
function newCanvas() {
  const canvas = canvasElement()
  canvases.push(canvas)
  return canvas
}
const rootOf = (wrapper) => wrapper.element
const body = (wrapper) => rootOf(wrapper).querySelector('.body')
const pending = (wrapper) => rootOf(wrapper).querySelector('.body-pending')
const marked = (wrapper) => rootOf(wrapper).hasAttribute(OFFSCREEN_ATTRIBUTE)

async function report(wrapper, near) {
  io.report(rootOf(wrapper), near)
  await nextTick()
}

beforeEach(() => {
  io = installFakeIntersectionObserver()
  mounted = []
  canvases = []
})
afterEach(() => {
  for (const wrapper of mounted) wrapper.unmount()
  for (const canvas of canvases) canvas.remove()
  io.uninstall()
})

describe('useNodeVisibility on a canvas', () => {
  it('builds the body when the node first comes near the view and keeps it after', async () => {
    const canvas = newCanvas()
    const node = mountNode(canvas)
    await nextTick()
    // Marked from mounting, before any report: the flow opens drawing nothing out of view.
    expect(marked(node)).toBe(true)
    expect(body(node)).toBeNull()
    expect(pending(node)).not.toBeNull()
    expect(io.watching(rootOf(node)).map((o) => [o.root, o.rootMargin])).toEqual([[canvas, VIEW_MARGIN]])

    await report(node, true)
    expect(marked(node)).toBe(false)
    expect(pending(node)).toBeNull()
    const built = body(node)
    built.value = 'typed'

    await report(node, false)
    expect(marked(node)).toBe(true)
    // The same element, so its text and any local state stay.
    expect(body(node)).toBe(built)
    expect(body(node).value).toBe('typed')

    await report(node, true)
    expect(marked(node)).toBe(false)
    expect(body(node)).toBe(built)
  })

  it('a report for one node leaves the others as they are', async () => {
    const canvas = newCanvas()
    const [a, b] = [mountNode(canvas), mountNode(canvas)]
    await nextTick()
    await report(a, true)
    expect([body(a) !== null, marked(a)]).toEqual([true, false])
    expect([body(b) !== null, marked(b)]).toEqual([false, true])
  })

  it('reveal builds the body at once, with no report, and resolves once it is there', async () => {
    const node = mountNode(newCanvas())
    await nextTick()
    await node.vm.reveal()
    expect(body(node)).not.toBeNull()
    // Still far from the view: only the body was asked for.
    expect(marked(node)).toBe(true)
    const built = body(node)
    await node.vm.reveal()
    expect(body(node)).toBe(built)
  })

  it('unmounting stops watching the node and clears its mark', async () => {
    const canvas = newCanvas()
    const node = mountNode(canvas)
    const stays = mountNode(canvas)
    await nextTick()
    const element = rootOf(node)
    const [observer] = io.watching(element)
    node.unmount()
    mounted = mounted.filter((w) => w !== node)
    expect(element.hasAttribute(OFFSCREEN_ATTRIBUTE)).toBe(false)
    expect(observer.targets.has(element)).toBe(false)
    expect(observer.targets.has(rootOf(stays))).toBe(true)
    expect(observer.disconnected).toBe(false)
    // A late report for the gone node reaches nothing.
    expect(() => observer.callback([{ target: element, isIntersecting: true }], observer)).not.toThrow()
  })

  it('shares one observer per canvas and disconnects it when its last node goes', async () => {
    const [one, two] = [newCanvas(), newCanvas()]
    const a1 = mountNode(one)
    const a2 = mountNode(one)
    const b1 = mountNode(two)
    await nextTick()
    expect(io.observers).toHaveLength(2)
    const [first] = io.watching(rootOf(a1))
    expect(io.watching(rootOf(a2))).toEqual([first])
    expect(first.root).toBe(one)
    expect(io.watching(rootOf(b1))[0].root).toBe(two)

    a1.unmount()
    expect(first.disconnected).toBe(false)
    a2.unmount()
    mounted = [b1]
    expect(first.disconnected).toBe(true)
    expect(io.live().map((o) => o.root)).toEqual([two])

    // A node mounted on that canvas later gets an observer that works.
    const again = mountNode(one)
    await nextTick()
    expect(io.watching(rootOf(again))).toHaveLength(1)
    await report(again, true)
    expect(body(again)).not.toBeNull()
  })
})

describe('useNodeVisibility where nothing can be watched', () => {
  it.each([
    ['no IntersectionObserver', () => { delete globalThis.IntersectionObserver }, () => newCanvas()],
    ['not inside a canvas', () => {}, () => {
      const plain = document.createElement('div')
      document.body.appendChild(plain)
      canvases.push(plain)
      return plain
    }],
  ])('%s: the body is built at once and nothing is marked', async (_name, arrange, place) => {
    arrange()
    const node = mountNode(place())
    await nextTick()
    expect(body(node)).not.toBeNull()
    expect(pending(node)).toBeNull()
    expect(marked(node)).toBe(false)
    expect(io.observers).toEqual([])
  })
})
