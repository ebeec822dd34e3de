import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { h, nextTick, watch } from 'vue'
import { createMemoryHistory, RouterView } from 'vue-router'
import { VueFlow } from '@vue-flow/core'
import AIFlow from './AIFlow.vue'
import PromptNode from './PromptNode.vue'
import SourceNode from './SourceNode.vue'
import { createAppRouter } from '../router/index.js'
import { useFlowStore } from '../composables/useFlowStore.js'
import { useToast } from '../composables/useToast.js'
import { installFakeIpc } from '../test/ipc.js'
import { captureConsole } from '../test/console.js'
import { requestImage } from '../providers/openai/openaiRequests.js'

// The OpenAI connector runs for real; only its requests are stood in for.
vi.mock('../providers/openai/openaiRequests.js', async (importOriginal) => ({
  ...(await importOriginal()),
  requestImage: vi.fn(),
  requestImageDirect: vi.fn(),
}))

globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
}

const { setCurrentFlow } = useFlowStore()
const { toast, hideToast } = useToast()

let ipc
let log
let saves
let toasts
let stopToastWatch
let wrapper
let router
let releaseHeldSave = null

const promptEl = (id, data = {}, x = 100) => ({
  id,
  type: 'prompt',
  position: { x, y: 50 },
  data: { promptTemplate: '', response: '', label: 'AI Prompt', modelProvider: '', selectedModel: '', ...data },
})
const sourceEl = (id, text = '') => ({ id, type: 'source', position: { x: 0, y: 0 }, data: { sourceText: text } })
const edgeEl = (s, t) => ({ id: `edge-${s}-${t}`, source: s, target: t, type: 'default', animated: true, data: {} })

async function openEditor(data = [], { flow = { id: 'flow-1', name: 'My flow' } } = {}) {
  setCurrentFlow(flow && { ...flow, data })
  router = createAppRouter(createMemoryHistory())
  router.push('/editor')
  await router.isReady()
  // The editor as the app shows it: the page of the route, inside a router view.
  wrapper = mount({ render: () => h(RouterView) }, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  await nextTick()
  return wrapper
}

const editor = () => wrapper.findComponent(AIFlow)
const canvas = () => wrapper.findComponent(VueFlow)
const elements = () => editor().vm.elements
const nodeOf = (Comp, id) => wrapper.findAllComponents(Comp).find((c) => c.props('id') === id)
const lastSave = () => saves.at(-1)
const button = (text) => wrapper.findAll('button').find((b) => b.text() === text)

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
  log = captureConsole()
  saves = []
  toasts = []
  ipc = installFakeIpc({
    save_flow: (args) => {
      saves.push({ ...args, data: JSON.parse(args.data) })
      return null
    },
    get_setting: () => 'key',
    get_all_flows_metadata: () => [],
  })
  hideToast()
  stopToastWatch = watch(
    () => toast.showId,
    () => toasts.push(toast.message),
    { flush: 'sync' },
  )
})

afterEach(() => {
  // A save held by a failed test must not hold the store's queue for the next.
  releaseHeldSave?.()
  releaseHeldSave = null
  wrapper?.unmount()
  wrapper = null
  stopToastWatch()
  ipc.uninstall()
  setCurrentFlow(null)
  vi.useRealTimers()
})

describe('opening', () => {
  it('sends the user to the sessions page without a current flow', async () => {
    await openEditor([], { flow: null })
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/sessions')
  })

  it('shows the loaded nodes and shows an empty canvas for data that is not a list', async () => {
    await openEditor([promptEl('p1'), sourceEl('s1', 'text'), edgeEl('s1', 'p1')])
    expect(wrapper.findAllComponents(PromptNode)).toHaveLength(1)
    expect(nodeOf(SourceNode, 's1').props('data')).toMatchObject({ sourceText: 'text', response: 'text', numSources: 3 })
    wrapper.unmount()

    await openEditor({ not: 'a list' })
    expect(elements()).toEqual([])
    expect(log.lines).toContainEqual(['error', 'Flow data is not an array, received:', 'object'])
  })

  it('asks once for fresh Ollama models and completes the load a second later', async () => {
    const refresh = vi.fn()
    window.addEventListener('refreshOllamaModels', refresh)
    await openEditor([promptEl('p1', { modelProvider: 'ollama' }), sourceEl('s1', 'text'), edgeEl('s1', 'p1')])
    expect(refresh).toHaveBeenCalledTimes(1)
    expect(nodeOf(SourceNode, 's1').props('data').numSources).toBeUndefined()
    await vi.advanceTimersByTimeAsync(1000)
    await flushPromises()
    expect(nodeOf(SourceNode, 's1').props('data')).toMatchObject({ response: 'text', numSources: 3 })
    window.removeEventListener('refreshOllamaModels', refresh)
  })
})

describe('node events', () => {
  it('a single answer shows "Execution complete" then "Saved"; a chain-run answer saves quietly', async () => {
    await openEditor([promptEl('p1')])
    nodeOf(PromptNode, 'p1').vm.$emit('update:data', 'p1', { ...elements()[0].data, response: 'Hi', details: { provider: 'x' } })
    await flushPromises()
    expect(toasts).toEqual(['Execution complete', 'Saved'])
    expect(lastSave().data[0].data.response).toBe('Hi')
    expect(lastSave().data[0].data).not.toHaveProperty('details')
    expect(lastSave()).toMatchObject({ id: 'flow-1', name: 'My flow' })

    toasts.length = 0
    nodeOf(PromptNode, 'p1').vm.$emit('update:data', 'p1', { response: 'chained', chainTriggered: true })
    await flushPromises()
    expect(toasts).toEqual([])
    expect(lastSave().data[0].data.response).toBe('chained')
    expect(lastSave().data[0].data).not.toHaveProperty('chainTriggered')
  })

  it('a prompt blur saves without a toast, a source keystroke saves with one', async () => {
    await openEditor([promptEl('p1'), sourceEl('s1')])
    nodeOf(PromptNode, 'p1').vm.$emit('promptBlur', 'p1', 'Write a haiku')
    await flushPromises()
    expect(toasts).toEqual([])
    expect(lastSave().data[0].data.promptTemplate).toBe('Write a haiku')

    await nodeOf(SourceNode, 's1').get('textarea').setValue('typed')
    await flushPromises()
    expect(toasts).toEqual(['Saved'])
    expect(lastSave().data[1].data.sourceText).toBe('typed')
  })

  it('a model change to an image model marks the node as an image node and saves with toast', async () => {
    await openEditor([promptEl('p1', { modelConfig: { temperature: 1.1 } })])
    nodeOf(PromptNode, 'p1').vm.$emit('update:model', 'p1', { provider: 'openai', model: 'dall-e-3', config: { topP: 0.5 } })
    await flushPromises()
    expect(lastSave().data[0].data).toMatchObject({
      modelProvider: 'openai',
      selectedModel: 'dall-e-3',
      isImage: true,
      modelConfig: { temperature: 1.1, topP: 0.5 },
    })
    expect(toasts).toEqual(['Saved'])
  })

  it('ignores events for unknown or missing node ids', async () => {
    await openEditor([promptEl('p1'), sourceEl('s1')])
    const prompt = nodeOf(PromptNode, 'p1')
    prompt.vm.$emit('update:data', undefined, { response: 'x' })
    prompt.vm.$emit('update:model', 'nope', { provider: 'openai', model: 'gpt-4o' })
    prompt.vm.$emit('promptBlur', 'nope', 'x')
    nodeOf(SourceNode, 's1').vm.$emit('update:data', '', { sourceText: 'x' })
    nodeOf(SourceNode, 's1').vm.$emit('update:data', 'nope', { sourceText: 'x' })
    await flushPromises()
    expect(saves).toEqual([])
    expect(log.lines).toEqual(
      expect.arrayContaining([
        ['error', 'No nodeId provided for update'],
        ['warn', 'Node not found for model update:', 'nope'],
        ['warn', 'Node not found for prompt update:', 'nope'],
        ['error', 'Invalid nodeId received:', ''],
        ['warn', 'Node not found for source update:', 'nope'],
      ]),
    )
  })

  it('Stop Execution shows during a chain, flags every prompt node, and the end says "Chain complete"', async () => {
    await openEditor([promptEl('p1'), promptEl('p2', {}, 900)])
    const prompt = nodeOf(PromptNode, 'p1')
    elements()[1].data.executionAborted = true
    prompt.vm.$emit('executionStart')
    await nextTick()
    expect(elements()[1].data.executionAborted).toBe(false)
    const stop = wrapper.get('[data-testid="stop-execution"]')
    expect(stop.attributes('title')).toBe('Stop execution')
    await stop.trigger('click')
    expect(wrapper.find('[data-testid="stop-execution"]').exists()).toBe(false)
    expect(elements().filter((e) => e.type === 'prompt').map((e) => e.data.executionAborted)).toEqual([true, true])

    prompt.vm.$emit('executionEnd')
    await flushPromises()
    expect(toasts).toEqual(['Chain complete', 'Saved'])
    expect(lastSave().data[0].data).not.toHaveProperty('executionAborted')
  })

  it('shows the backend text of a failed save', async () => {
    ipc.handlers.save_flow = () => Promise.reject('database is locked')
    await openEditor([promptEl('p1')])
    nodeOf(PromptNode, 'p1').vm.$emit('promptBlur', 'p1', 'x')
    await flushPromises()
    expect(toasts).toEqual(['Save failed: database is locked'])
    expect(toast.type).toBe('error')
    expect(log.texts()).toContain('Failed to save session:')
  })

  it('says so when a save with toast finds no current flow, and sends nothing', async () => {
    await openEditor([promptEl('p1')])
    setCurrentFlow(null)
    await flushPromises()
    await editor().vm.saveSession(true)
    expect(toasts).toEqual(['No current flow set. Unable to save.'])
    expect(saves).toEqual([])
  })
})

describe('verification dialog', () => {
  it('opens when OpenAI refuses gpt-image-1 for an unverified organisation, and closes', async () => {
    vi.mocked(requestImage).mockRejectedValue(new Error('Your organization must be verified to use the model `gpt-image-1`.'))
    await openEditor([promptEl('p1', { modelProvider: 'openai', selectedModel: 'gpt-image-1', promptTemplate: 'Draw a cat' })])
    await flushPromises()
    await nodeOf(PromptNode, 'p1').vm.executePrompt()
    await flushPromises()
    const dialog = () => document.querySelector('.dialog-overlay [data-testid="verification-dialog"]')
    expect(dialog().querySelector('.dialog-title').textContent).toBe('OpenAI Account Verification Required')
    expect(lastSave().data[0].data.response).toMatch(/^Error: OpenAI Error: OpenAI Account Verification Required: To use the gpt-image-1 model/)
    dialog().querySelector('[data-testid="verification-close"]').click()
    await flushPromises()
    expect(dialog()).toBeNull()
  })
})

describe('prompt library', () => {
  const entry = { name: 'Mine', prompt: 'Say hi.', modelProvider: 'ollama', model: 'llama3', modelConfig: { temperature: 1 } }

  function withLibrary(rows = []) {
    Object.assign(ipc.handlers, {
      get_all_prompts: () => rows,
      save_prompt: (args) => {
        rows.unshift({ id: rows.length + 1, ...args, model_provider: args.modelProvider, model_config: args.modelConfig })
        return null
      },
    })
  }

  it('refuses an entry without a name and opens no dialog', async () => {
    await openEditor([promptEl('p1')])
    nodeOf(PromptNode, 'p1').vm.$emit('savePrompt', { ...entry, name: '   ' })
    await flushPromises()
    expect(toasts).toEqual(['Invalid prompt data. Please provide a name and prompt content.'])
    expect(document.querySelector('.dialog-overlay')).toBeNull()
    expect(ipc.callsOf('save_prompt')).toEqual([])
  })

  it("stores a node's prompt through the library, closes it and saves quietly", async () => {
    withLibrary()
    await openEditor([promptEl('p1', { response: 'hi' })])
    const before = saves.length
    nodeOf(PromptNode, 'p1').vm.$emit('savePrompt', entry)
    await flushPromises()
    expect(ipc.callsOf('save_prompt').map((c) => c.args)).toEqual([
      { name: 'Mine', prompt: 'Say hi.', modelProvider: 'ollama', model: 'llama3', modelConfig: '{"temperature":1}' },
    ])
    expect(toasts).toEqual(['Prompt saved'])
    expect(document.querySelector('.dialog-overlay')).toBeNull()
    expect(saves.length).toBe(before + 1)
  })

  it('reports a prompt the library cannot store', async () => {
    withLibrary()
    ipc.handlers.save_prompt = () => Promise.reject('database is locked')
    await openEditor([promptEl('p1', { response: 'hi' })])
    nodeOf(PromptNode, 'p1').vm.$emit('savePrompt', entry)
    await flushPromises()
    expect(toasts).toEqual(['Save failed: database is locked'])
    expect(log.lines).toContainEqual(['error', 'Failed to save prompt to library:', 'database is locked'])
    expect(document.querySelector('.dialog-overlay')).toBeNull()
  })

  it('adds a saved prompt as a node, with the default settings for a bad stored configuration', async () => {
    withLibrary([
      { id: 2, name: 'Picture', prompt: 'Draw.', model_provider: 'openai', model: 'dall-e-3', model_config: '[]' },
      { id: 1, name: 'Text', prompt: 'Write.', model_provider: 'ollama', model: 'llama3', model_config: '{"temperature":0.2}' },
    ])
    await openEditor([])
    await button('Prompt Library').trigger('click')
    await flushPromises()
    const adds = () => [...document.querySelectorAll('[data-testid="library-add"]')]
    expect(adds()).toHaveLength(2)
    adds()[0].click()
    await flushPromises()
    expect(document.querySelector('.dialog-overlay')).toBeNull()
    const [node] = elements()
    expect(node).toMatchObject({
      type: 'prompt',
      data: {
        promptTemplate: 'Draw.',
        label: 'Picture',
        modelProvider: 'openai',
        selectedModel: 'dall-e-3',
        isImage: true,
        response: '',
        modelConfig: { temperature: 0.7, maxTokens: 1000, topP: 1, frequencyPenalty: 0, presencePenalty: 0 },
      },
    })
    expect(toasts).toEqual(['Saved'])
  })
})

describe('Save Outputs', () => {
  it('exports the list as the editor holds it, saved or not', async () => {
    const exports = []
    ipc.handlers.export_content = (args) => {
      exports.push(args)
      return `/home/u/Downloads/${args.folderName}`
    }
    await openEditor([promptEl('p1', { response: 'first answer' })])
    ipc.handlers.save_flow = () => new Promise(() => {})
    elements()[0].data.response = 'edited, not yet saved'
    await button('Save Outputs...').trigger('click')
    await flushPromises()
    expect(exports).toHaveLength(1)
    expect(exports[0].items.map((i) => i.path)).toEqual(['conversation.md'])
    expect(exports[0].items[0].content).toContain('\n\n## AI Prompt\n\nedited, not yet saved\n\n---\n\n')
    expect(toasts).toEqual(['Select where to save your file...', `Files saved to ${exports[0].folderName} in your Downloads folder`])
  })
})

describe('bar and canvas', () => {
  it('adds prompt and source nodes at the window centre and saves them quietly', async () => {
    await openEditor([])
    await button('Add Node').trigger('click')
    vi.advanceTimersByTime(5)
    await button('Add Source').trigger('click')
    await flushPromises()
    const [p, s] = elements()
    expect(p).toMatchObject({ type: 'prompt', data: { label: 'AI Prompt', isImage: false, modelConfig: { temperature: 0.7 } } })
    expect(s).toMatchObject({ type: 'source', data: { sourceType: 'text', numSources: 3 } })
    expect(p.id).toMatch(/^node-\d+$/)
    expect(p.id).not.toBe(s.id)
    const { x, y, zoom } = canvas().vm.$.exposed?.viewport?.value ?? { x: 0, y: 0, zoom: 1 }
    expect(p.position.x).toBeCloseTo(-x / zoom + window.innerWidth / (2 * zoom))
    expect(p.position.y).toBeCloseTo(-y / zoom + window.innerHeight / (2 * zoom))
    expect(toasts).toEqual([])
    expect(lastSave().data.map((e) => e.type)).toEqual(['prompt', 'source'])
  })

  it('connects, removes a clicked edge at once, and saves each removal with a toast', async () => {
    await openEditor([sourceEl('s1', 'abc'), promptEl('p1')])
    canvas().vm.$emit('connect', { source: 's1', target: 'p1', sourceHandle: 's1-output-1', targetHandle: 'p1-input' })
    await flushPromises()
    const stored = lastSave().data.find((e) => e.source)
    expect(stored).toMatchObject({ id: 'edge-s1-p1', source: 's1', target: 'p1', type: 'default', animated: true, data: {} })
    // The source node notices its first edge and reports its response.
    expect(lastSave().data[0].data.response).toBe('abc')
    expect(toasts).toEqual(['Saved'])
    toasts.length = 0

    const edge = elements().find((e) => e.source)
    canvas().vm.$emit('edgeClick', { edge })
    await flushPromises()
    expect(lastSave().data.some((e) => e.source)).toBe(false)
    expect(lastSave().data[0].data.response).toBe('')
    // One for the removal, one for the source node's emptied response.
    expect(toasts).toEqual(['Saved', 'Saved'])
  })

  it('saves once per removed node and once per edge removal report', async () => {
    await openEditor([promptEl('p1'), promptEl('p2'), edgeEl('p1', 'p2')])
    canvas().vm.$emit('edgesChange', [{ type: 'remove', id: 'edge-p1-p2' }, { type: 'select', id: 'x', selected: true }])
    canvas().vm.$emit('nodesChange', [{ type: 'remove', id: 'p1' }, { type: 'remove', id: 'p2' }])
    await flushPromises()
    // Three saves asked for; the store sends the newest waiting one only.
    expect(lastSave().data).toEqual([])
    expect(toasts).toEqual(['Saved', 'Saved', 'Saved'])
  })

  it('saves a finished drag 2 s after the last one, without a toast', async () => {
    await openEditor([promptEl('p1')])
    const node = elements()[0]
    canvas().vm.$emit('nodesChange', [{ type: 'position', id: 'p1', dragging: true, position: { x: 300.4, y: 10 } }])
    canvas().vm.$emit('nodeDragStop', { node })
    canvas().vm.$emit('nodesChange', [{ type: 'position', id: 'p1', dragging: false }])
    await vi.advanceTimersByTimeAsync(1999)
    expect(saves).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    await flushPromises()
    expect(saves).toHaveLength(1)
    expect(lastSave().data[0].position).toEqual({ x: 300, y: 10 })
    expect(log.texts()).toContain('Debounced save triggered after 2s of inactivity')
    expect(toasts).toEqual([])
  })

  // Each way of leaving the editor with a debounced save pending, each case
  // pinning one path: the route guard, the pagehide listener, the unmount.
  it.each([
    {
      way: 'a route change waits for the save before it leaves',
      async leave() {
        ipc.handlers.save_flow = async (args) => {
          saves.push({ ...args, data: JSON.parse(args.data) })
          await new Promise((r) => { releaseHeldSave = r })
          return null
        }
        await button('Back to Sessions').trigger('click')
        await flushPromises()
        expect(saves).toHaveLength(1)
        expect(router.currentRoute.value.path).toBe('/editor')
        releaseHeldSave()
        await flushPromises()
        expect(router.currentRoute.value.path).toBe('/sessions')
      },
    },
    {
      way: 'pagehide (a reload or a closing window) sends it at once',
      async leave() {
        window.dispatchEvent(new Event('pagehide'))
        await flushPromises()
        expect(router.currentRoute.value.path).toBe('/editor')
      },
    },
    {
      way: 'an unmount without a route change sends it at once',
      async leave() {
        wrapper.unmount()
        wrapper = null
        await flushPromises()
      },
    },
  ])('leaving right after a drag: $way', async ({ leave }) => {
    await openEditor([promptEl('p1')])
    canvas().vm.$emit('nodesChange', [{ type: 'position', id: 'p1', dragging: true, position: { x: 640, y: 480 } }])
    canvas().vm.$emit('nodesChange', [{ type: 'position', id: 'p1', dragging: false }])
    await leave()
    // Sent on leaving, not by the timer: no time has passed.
    expect(saves).toHaveLength(1)
    expect(lastSave().data[0].position).toEqual({ x: 640, y: 480 })
    await vi.advanceTimersByTimeAsync(3000)
    expect(saves).toHaveLength(1)
  })
})

describe('input handling', () => {
  it('keeps key presses inside nodes and fields away from the canvas', async () => {
    await openEditor([promptEl('p1')])
    const seen = []
    const listener = (e) => seen.push(e.target.tagName)
    document.addEventListener('keydown', listener)
    const box = nodeOf(PromptNode, 'p1').get('textarea').element
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Backspace', bubbles: true }))
    nodeOf(PromptNode, 'p1').element.dispatchEvent(new KeyboardEvent('keydown', { key: 'Backspace', bubbles: true }))
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Backspace', bubbles: true }))
    document.removeEventListener('keydown', listener)
    expect(seen).toEqual(['BODY'])
  })

  it('zooms one step on a wheel that reaches the canvas root, and leaves scrollable text alone', async () => {
    await openEditor([promptEl('p1', { response: 'long answer' })])
    const pane = () => wrapper.get('.vue-flow__transformationpane').element.style.transform
    const wheel = (target, init) => {
      const event = new WheelEvent('wheel', { bubbles: true, cancelable: true, ...init })
      target.dispatchEvent(event)
      return event
    }
    const controls = wrapper.get('.vue-flow__controls').element
    const before = pane()
    expect(wheel(controls, { deltaY: 0 }).defaultPrevented).toBe(true)
    await flushPromises()
    expect(pane()).toBe(before)
    expect(wheel(controls, { deltaY: -10 }).defaultPrevented).toBe(true)
    await flushPromises()
    expect(pane()).not.toBe(before)
    const text = wrapper.get('[data-testid="response-text"]').element
    expect(wheel(text, { deltaY: 10 }).defaultPrevented).toBe(false)
  })

})
