import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { nextTick, reactive, ref } from 'vue'
import SourceNode from './SourceNode.vue'
import { newSourceData } from './flowElements.js'
import { useNodeRegistry } from './useNodeRegistry.js'
import { captureConsole } from '../test/console.js'
import { canvasElement, installFakeIntersectionObserver } from '../test/intersectionObserver.js'

const fakes = vi.hoisted(() => ({ store: null }))
vi.mock('@vue-flow/core', async (importOriginal) => ({
  ...(await importOriginal()),
  useVueFlow: () => fakes.store,
}))

let wrapper
let log

// Mounts a source node; the test plays the editor by merging every update.
async function mountSource(data = {}, edges = [], attachTo = undefined) {
  const nodeData = reactive({ ...newSourceData(), ...data })
  const edgesRef = ref(edges)
  const nodesRef = ref([{ id: 'src', type: 'source', data: nodeData }])
  fakes.store = {
    edges: edgesRef,
    nodes: nodesRef,
    findNode: (id) => nodesRef.value.find((n) => n.id === id),
    removeEdges: vi.fn(),
    removeNodes: vi.fn(),
    setElements: vi.fn(),
  }
  wrapper = mount(SourceNode, {
    props: {
      id: 'src',
      data: nodeData,
      'onUpdate:data': (_id, next) => Object.assign(nodeData, next),
    },
    global: { stubs: { Handle: true } },
    attachTo,
  })
  await flushPromises()
  return { data: nodeData, edges: edgesRef }
}

const updates = () => (wrapper.emitted('update:data') ?? []).map(([, d]) => d)
const dot = () => wrapper.get('[data-testid="status-dot"]')
const box = () => wrapper.get('[data-testid="source-input"]')
const outgoing = (n) => Array.from({ length: n }, (_, i) => ({ id: `e${i}`, source: 'src', target: `p${i}` }))

beforeEach(() => {
  log = captureConsole()
})
afterEach(() => wrapper?.unmount())

describe('SourceNode', () => {
  it('keeps response equal to the text only while an edge leaves it', async () => {
    const { edges } = await mountSource()
    expect(dot().attributes('title')).toBe('Ready')
    await box().setValue('abc')
    expect(updates().at(-1)).toMatchObject({ sourceText: 'abc', response: '' })
    expect(updates().at(-1).lastUpdated).toEqual(expect.any(Number))
    expect(dot().classes()).toContain('success')
    expect(dot().attributes('title')).toBe('Source text ready')

    edges.value = outgoing(1)
    await nextTick()
    expect(updates()).toHaveLength(2)
    expect(updates().at(-1)).toMatchObject({ sourceText: 'abc', response: 'abc' })

    edges.value = outgoing(2)
    await nextTick()
    expect(updates()).toHaveLength(2)

    edges.value = [{ id: 'x', source: 'other', target: 'src2' }]
    await nextTick()
    expect(updates()).toHaveLength(3)
    expect(updates().at(-1).response).toBe('')
  })

  it('emits nothing for a loaded node whose stored response already matches', async () => {
    await mountSource({ sourceText: 'stored', response: 'stored', lastUpdated: 1 }, outgoing(1))
    expect(updates()).toEqual([])
    expect(box().element.value).toBe('stored')
  })

  it('Clear on a connected node empties text and response', async () => {
    const { data } = await mountSource({ sourceText: 'abc', response: 'abc' }, outgoing(1))
    await wrapper.get('[data-testid="clear"]').trigger('click')
    expect(updates().at(-1)).toMatchObject({ sourceText: '', response: '' })
    expect(data.sourceText).toBe('')
    expect(dot().classes()).toContain('neutral')
    expect(dot().attributes('title')).toBe('Ready')
  })

  it('Paste replaces the whole text; a refused clipboard changes nothing', async () => {
    const readText = vi.fn().mockResolvedValue('from clipboard')
    Object.defineProperty(navigator, 'clipboard', { value: { readText }, configurable: true })
    await mountSource({ sourceText: 'old text' }, outgoing(1))
    await wrapper.get('[data-testid="paste"]').trigger('click')
    await flushPromises()
    expect(box().element.value).toBe('from clipboard')
    expect(updates().at(-1)).toMatchObject({ sourceText: 'from clipboard', response: 'from clipboard' })

    readText.mockRejectedValue(new Error('denied'))
    await wrapper.get('[data-testid="paste"]').trigger('click')
    await flushPromises()
    expect(box().element.value).toBe('from clipboard')
    expect(log.texts()).toContain('Failed to paste from clipboard:')
  })

  it('takes a text set from outside and reports it once', async () => {
    const { data } = await mountSource({ sourceText: 'a' })
    data.sourceText = 'replaced'
    await nextTick()
    await nextTick()
    expect(box().element.value).toBe('replaced')
    expect(updates()).toHaveLength(1)
    expect(updates()[0].sourceText).toBe('replaced')
  })

  it('registers its live text after mounting and removes it when unmounted', async () => {
    const { getNode } = useNodeRegistry()
    await mountSource({ sourceText: 'one' })
    await box().setValue('two')
    expect(getNode('src').sourceText).toBe('two')
    wrapper.unmount()
    wrapper = null
    expect(getNode('src')).toBeUndefined()
  })

  it('shows its texts and output handle', async () => {
    await mountSource()
    expect(wrapper.get('.node-title').text()).toBe('Source Text')
    expect(box().attributes('placeholder')).toBe('Paste or type your source text here...')
    expect(wrapper.get('[data-testid="paste"]').attributes('title')).toBe('Paste from clipboard')
    expect(wrapper.get('[data-testid="clear"]').attributes('title')).toBe('Clear text')
    expect(wrapper.get('.delete-button').attributes('title')).toBe('Delete node')
    const handles = wrapper.findAll('handle-stub')
    expect(handles.map((h) => [h.attributes('id'), h.attributes('type')])).toEqual([['src-output-1', 'source']])
  })
})

describe('SourceNode far from the view', () => {
  let io
  let canvas
  beforeEach(() => {
    io = installFakeIntersectionObserver()
    canvas = canvasElement()
  })
  afterEach(() => {
    wrapper?.unmount()
    wrapper = null
    canvas.remove()
    io.uninstall()
  })

  const offscreen = () => wrapper.element.hasAttribute('data-offscreen')

  it('keeps its text box and text when it leaves the view, and still reports input', async () => {
    const { data } = await mountSource({}, outgoing(1), canvas)
    expect(wrapper.find('[data-testid="source-input"]').exists()).toBe(false)
    io.report(wrapper.element, true)
    await nextTick()
    await box().setValue('typed in view')
    const element = box().element

    io.report(wrapper.element, false)
    await nextTick()
    expect(offscreen()).toBe(true)
    expect(box().element).toBe(element)
    expect(box().element.value).toBe('typed in view')

    // Focus stays in the box while the canvas pans: typing goes on there.
    await box().setValue('typed in view, then out of it')
    expect(updates().at(-1)).toMatchObject({
      sourceText: 'typed in view, then out of it',
      response: 'typed in view, then out of it',
    })
    expect(data.sourceText).toBe('typed in view, then out of it')
    expect(useNodeRegistry().getNode('src').sourceText).toBe('typed in view, then out of it')
  })

  it('a node never shown still gives its stored text to the chain', async () => {
    await mountSource({ sourceText: 'stored', response: 'stored', lastUpdated: 1 }, outgoing(1), canvas)
    expect(wrapper.find('.body-pending').exists()).toBe(true)
    expect(useNodeRegistry().getNode('src').sourceText).toBe('stored')
    expect(updates()).toEqual([])
    io.report(wrapper.element, true)
    await nextTick()
    expect(box().element.value).toBe('stored')
    expect(updates()).toEqual([])
  })
})
