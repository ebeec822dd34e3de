import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { nextTick, reactive, ref } from 'vue'
import PromptNode from './PromptNode.vue'
import { newPromptData } from './flowElements.js'
import { useNodeRegistry } from './useNodeRegistry.js'
import { installFakeIpc } from '../test/ipc.js'
import { captureConsole } from '../test/console.js'
import { canvasElement, installFakeIntersectionObserver } from '../test/intersectionObserver.js'

const fakes = vi.hoisted(() => {
  const generate = { fn: null }
  // A connector honouring the contract: two inputs, one event, `generate`.
  const FakeConnector = {
    name: 'FakeConnector',
    props: { modelValue: { type: String, required: true }, isExecuting: { type: Boolean, required: true } },
    emits: ['update:modelValue'],
    setup(_props, { expose }) {
      expose({ generate: (...args) => generate.fn(...args), isAvailable: true })
      return () => null
    },
  }
  return { store: { current: null }, generate, FakeConnector }
})

vi.mock('@vue-flow/core', async (importOriginal) => ({
  ...(await importOriginal()),
  useVueFlow: () => fakes.store.current,
}))
vi.mock('../providers/providerComponents.js', () => ({
  connectorFor: (id) => (['ollama', 'openai', 'perplexity'].includes(id) ? fakes.FakeConnector : null),
}))

function makeStore(nodes, edges) {
  const nodesRef = ref(nodes)
  const edgesRef = ref(edges)
  return {
    nodes: nodesRef,
    edges: edgesRef,
    findNode: (id) => nodesRef.value.find((n) => n.id === id),
    getIncomers: (id) =>
      nodesRef.value.filter((n) => edgesRef.value.some((e) => e.target === id && e.source === n.id)),
    removeEdges: vi.fn((id) => {
      edgesRef.value = edgesRef.value.filter((e) => e.id !== id)
    }),
    removeNodes: vi.fn((id) => {
      nodesRef.value = nodesRef.value.filter((n) => n.id !== id)
    }),
    setElements: vi.fn(),
  }
}

let ipc
let log
let wrapper
// Every event the node emits, in the order it emitted them.
let events

const EVENTS = ['update:data', 'update:model', 'promptBlur', 'savePrompt', 'executionStart', 'executionEnd', 'nodeDeleted']
const listener = (name) => `on${name[0].toUpperCase()}${name.slice(1)}`

async function mountNode(data = {}, { nodes = [], edges = [], attachTo = document.body } = {}) {
  const nodeData = reactive({ ...newPromptData(), ...data })
  const self = reactive({ id: 'node-1', type: 'prompt', data: nodeData, class: '' })
  fakes.store.current = makeStore([self, ...nodes], edges)
  events = []
  const listeners = Object.fromEntries(EVENTS.map((name) => [listener(name), (...args) => events.push([name, ...args])]))
  wrapper = mount(PromptNode, {
    props: { id: 'node-1', data: nodeData, ...listeners },
    global: { stubs: { Handle: true } },
    attachTo,
  })
  await flushPromises()
  return { wrapper, data: nodeData, self, store: fakes.store.current }
}

const ready = { promptTemplate: 'Summarise', modelProvider: 'openai', selectedModel: 'gpt-4o' }
const dot = () => wrapper.get('[data-testid="status-dot"]')
const title = () => wrapper.get('.node-title').text()
const emitted = (name) => wrapper.emitted(name) ?? []

beforeEach(() => {
  log = captureConsole()
  ipc = installFakeIpc({ get_setting: () => 'sk-present' })
  fakes.generate.fn = vi.fn(async () => ({ text: 'the answer', isImage: false, details: { provider: 'openai', model: 'gpt-4o' } }))
})
afterEach(() => {
  wrapper?.unmount()
  ipc.uninstall()
  vi.useRealTimers()
})

describe('PromptNode display', () => {
  it('a new node asks for a provider, cannot run and shows no answer', async () => {
    await mountNode()
    expect(title()).toBe('Select Provider')
    expect(dot().classes()).toContain('neutral')
    expect(dot().attributes('title')).toBe('Please select a provider')
    expect(wrapper.get('[data-testid="execute"]').attributes()).toHaveProperty('disabled')
    expect(wrapper.get('[data-testid="execute"]').attributes('title')).toBe('Please enter a prompt')
    expect(wrapper.get('[data-testid="execute-chain"]').attributes()).toHaveProperty('disabled')
    expect(wrapper.find('.response-area').exists()).toBe(false)
    expect(wrapper.findAll('option').map((o) => o.text())).toEqual(['Ollama', 'OpenAI', 'Anthropic', 'Perplexity', 'Google Gemini'])
    const handles = wrapper.findAll('handle-stub').map((h) => [h.attributes('id'), h.attributes('type')])
    expect(handles).toEqual([['node-1-input', 'target'], ['node-1-output-1', 'source']])
    expect(wrapper.get('textarea').attributes('placeholder')).toBe('Enter your prompt here...')
  })

  it('separates the first thinking block from the answer', async () => {
    const { data } = await mountNode({
      ...ready,
      response: '<think>\n  planning the reply \n</think>\n\nThe answer.\n<think>second</think>',
    })
    expect(wrapper.get('[data-testid="response-text"]').text()).toBe('The answer.\n<think>second</think>')
    expect(wrapper.find('.thinking-content').exists()).toBe(false)
    await wrapper.get('.thinking-header').trigger('click')
    expect(wrapper.get('.thinking-content').text()).toBe('planning the reply')

    data.response = 'Plain answer'
    await nextTick()
    expect(wrapper.find('.thinking-section').exists()).toBe(false)
    expect(dot().classes()).toContain('success')
    expect(dot().attributes('title')).toBe('openai is ready')
    expect(title()).toBe('OpenAI')
  })

  it('shows an error answer in the header and dot', async () => {
    await mountNode({ ...ready, response: 'Error: quota exceeded' })
    expect(title()).toBe('Error')
    expect(dot().classes()).toContain('error')
    expect(dot().attributes('title')).toBe('Error: quota exceeded')
  })

  it('shows an image answer and downloads its bytes as a PNG', async () => {
    const png = btoa('\x89PNG-bytes')
    await mountNode({ ...ready, isImage: true, response: `Generated Image:\ndata:image/png;base64,${png}` })
    expect(wrapper.get('img').attributes('src')).toBe(`data:image/png;base64,${png}`)
    expect(wrapper.get('img').attributes('alt')).toBe('Generated image')

    let blob = null
    URL.createObjectURL = vi.fn((b) => {
      blob = b
      return 'blob:fake'
    })
    URL.revokeObjectURL = vi.fn()
    const clicks = []
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function () {
      clicks.push(this.download)
    })
    const before = Date.now()
    const download = wrapper.findAll('button').find((b) => b.text() === '↓ Download')
    expect(download.attributes('title')).toBe('Download image')
    await download.trigger('click')
    expect(clicks).toHaveLength(1)
    const stamp = Number(clicks[0].match(/^generated-image-(\d+)\.png$/)[1])
    expect(stamp).toBeGreaterThanOrEqual(before)
    expect(stamp).toBeLessThanOrEqual(Date.now())
    expect(blob.type).toBe('image/png')
    expect(new TextDecoder('latin1').decode(new Uint8Array(await blob.arrayBuffer()))).toBe('\x89PNG-bytes')
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:fake')
  })

  it('copies the display text and says so for two seconds', async () => {
    vi.useFakeTimers()
    const writeText = vi.fn().mockResolvedValue()
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    await mountNode({ ...ready, response: '<think>x</think> copied part ' })
    const copy = () => wrapper.findAll('.action-button').find((b) => /Cop/.test(b.text()))
    await copy().trigger('click')
    await flushPromises()
    expect(writeText).toHaveBeenCalledWith('copied part')
    expect(copy().text()).toBe('✓ Copied')
    expect(copy().attributes('title')).toBe('Copied!')
    vi.advanceTimersByTime(2000)
    await nextTick()
    expect(copy().text()).toBe('Copy')
  })
})

describe('PromptNode events', () => {
  it('Save sends the library entry with defaults filled in', async () => {
    await mountNode({ ...ready, label: '', response: 'r', modelConfig: { temperature: 1.2 } })
    await wrapper.findAll('.action-button').find((b) => b.text() === 'Save').trigger('click')
    expect(emitted('savePrompt')[0][0]).toEqual({
      name: 'New Prompt',
      prompt: 'Summarise',
      modelProvider: 'openai',
      model: 'gpt-4o',
      modelConfig: { temperature: 1.2, maxTokens: 1000, topP: 1, frequencyPenalty: 0, presencePenalty: 0 },
    })
  })

  it('writes the prompt in place on input and reports it on blur', async () => {
    const { data } = await mountNode()
    const box = wrapper.get('[data-testid="prompt-input"]')
    await box.setValue('Hello')
    expect(data.promptTemplate).toBe('Hello')
    expect(emitted('promptBlur')).toEqual([])
    await box.trigger('blur')
    expect(emitted('promptBlur')).toEqual([['node-1', 'Hello']])
  })

  it('reports a temperature change with the whole data, answer included', async () => {
    const { data } = await mountNode({ ...ready, response: 'kept' })
    await wrapper.get('.advanced-header').trigger('click')
    await wrapper.get('[data-testid="temperature"]').setValue('1.3')
    expect(data.modelConfig.temperature).toBe(1.3)
    const [[id, sent]] = emitted('update:data')
    expect(id).toBe('node-1')
    expect(sent).toMatchObject({ response: 'kept', modelConfig: { temperature: 1.3, maxTokens: 1000 } })
  })

  it('refuses a provider without a stored key, in place and without an event', async () => {
    ipc.handlers.get_setting = () => null
    const { data } = await mountNode()
    await wrapper.get('[data-testid="provider-select"]').setValue('openai')
    await flushPromises()
    expect(ipc.callsOf('get_setting').map((c) => c.args)).toEqual([{ key: 'openai_api_key' }])
    expect(data.response).toBe('Error: OpenAI API key not found. Please add your API key in Settings.')
    expect(data.modelProvider).toBe('')
    expect(emitted('update:model')).toEqual([])
    expect(title()).toBe('Error')
  })

  it.each(['perplexity', 'ollama'])('never tests a key for %s', async (provider) => {
    await mountNode()
    await wrapper.get('[data-testid="provider-select"]').setValue(provider)
    await flushPromises()
    expect(ipc.callsOf('get_setting')).toEqual([])
    expect(emitted('update:model')).toEqual([['node-1', { provider, model: '' }]])
  })

  it('a provider change clears the model, and a model pick reports the new provider', async () => {
    const { data } = await mountNode(ready)
    await wrapper.get('[data-testid="provider-select"]').setValue('perplexity')
    await flushPromises()
    expect(emitted('update:model')).toEqual([
      ['node-1', { provider: 'perplexity', model: '' }],
      ['node-1', { provider: 'perplexity', model: '' }],
    ])
    expect(data).toMatchObject({ modelProvider: 'perplexity', selectedModel: '' })
    wrapper.findComponent({ name: 'FakeConnector' }).vm.$emit('update:modelValue', 'sonar')
    await nextTick()
    expect(emitted('update:model').at(-1)).toEqual(['node-1', { provider: 'perplexity', model: 'sonar' }])
    expect(data.selectedModel).toBe('sonar')
  })

  it('deletes itself edge by edge, then the node', async () => {
    const others = [{ id: 'a', type: 'source', data: {} }, { id: 'b', type: 'prompt', data: {} }]
    const edges = [
      { id: 'e1', source: 'a', target: 'node-1' },
      { id: 'e2', source: 'node-1', target: 'b' },
      { id: 'e3', source: 'a', target: 'b' },
      { id: 'e4', source: 'b', target: 'node-1' },
    ]
    const { store } = await mountNode({}, { nodes: others, edges })
    await wrapper.get('.delete-button').trigger('click')
    expect(store.removeEdges.mock.calls).toEqual([['e1'], ['e2'], ['e4']])
    expect(store.removeNodes.mock.calls).toEqual([['node-1']])
    expect(emitted('nodeDeleted')).toEqual([['node-1']])
    expect(store.setElements).toHaveBeenCalledWith([...store.nodes.value, ...store.edges.value])
  })
})

describe('PromptNode running', () => {
  it('sends the input texts as context and reports the answer', async () => {
    const source = { id: 'src', type: 'source', data: { sourceText: 'abc', response: 'abc' } }
    let resolve
    fakes.generate.fn = vi.fn(() => new Promise((r) => { resolve = r }))
    const { data } = await mountNode({ ...ready, executionAborted: true }, {
      nodes: [source],
      edges: [{ id: 'e', source: 'src', target: 'node-1' }],
    })
    await wrapper.get('[data-testid="execute"]').trigger('click')
    expect(wrapper.get('[data-testid="execute"]').text()).toBe('Running...')
    expect(title()).toBe('Executing...')
    expect(data.executionAborted).toBe(false)
    expect(fakes.generate.fn).toHaveBeenCalledWith('Summarise', 'Context Source 1:\nabc\n\nCurrent prompt:\n')
    resolve({ text: 'done', isImage: false, details: { provider: 'openai', model: 'gpt-4o' }, thinking: '<think>\n</think>' })
    await flushPromises()
    const [[id, sent]] = emitted('update:data')
    expect(id).toBe('node-1')
    expect(sent).toMatchObject({ response: 'done', isImage: false, details: { provider: 'openai', model: 'gpt-4o' } })
    expect(wrapper.get('[data-testid="execute"]').text()).toBe('Execute')
  })

  it('turns a provider failure into an error answer and marks the canvas node for two seconds', async () => {
    vi.useFakeTimers()
    fakes.generate.fn = vi.fn().mockRejectedValue(new Error('No model selected. Please select a model first.'))
    const { self } = await mountNode(ready)
    await wrapper.vm.executePrompt()
    expect(emitted('update:data')[0][1].response).toBe('Error: No model selected. Please select a model first.')
    expect(self.class).toBe('error')
    vi.advanceTimersByTime(2000)
    expect(self.class).toBe('')
  })

  it('fails with a clear answer when the provider has no connector yet', async () => {
    await mountNode({ ...ready, modelProvider: 'anthropic', selectedModel: 'claude-3-7-sonnet-latest' })
    await wrapper.vm.executePrompt()
    expect(emitted('update:data')[0][1].response).toBe('Error: Provider interface not found for anthropic')
  })

  it('blocks a run without prompt or model, and logs why', async () => {
    await mountNode({ modelProvider: 'openai' })
    await wrapper.vm.executePrompt()
    expect(fakes.generate.fn).not.toHaveBeenCalled()
    expect(log.lines).toContainEqual(['log', 'Execution blocked:', { hasPrompt: false, isExecuting: false, selectedModel: '' }])
  })

  it('registers its run after mounting and removes it when unmounted', async () => {
    const { getNode } = useNodeRegistry()
    await mountNode(ready)
    const entry = getNode('node-1')
    expect(Object.keys(entry)).toEqual(['executePrompt'])
    await entry.executePrompt()
    expect(fakes.generate.fn).toHaveBeenCalledTimes(1)
    wrapper.unmount()
    expect(getNode('node-1')).toBeUndefined()
    wrapper = null
  })

  it('Execute Chain emits start and end around the run', async () => {
    await mountNode(ready)
    await wrapper.get('[data-testid="execute-chain"]').trigger('click')
    await flushPromises()
    const order = events
      .map(([name]) => name)
      .filter((name) => ['executionStart', 'update:data', 'executionEnd'].includes(name))
    expect(order).toEqual(['executionStart', 'update:data', 'executionEnd'])
  })
})

describe('PromptNode far from the view', () => {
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

  const connector = () => wrapper.findComponent({ name: 'FakeConnector' })

  it.each([
    ['its own Execute (exposed)', () => wrapper.vm.executePrompt()],
    ['a chain upstream (the registry entry)', () => useNodeRegistry().getNode('node-1').executePrompt()],
  ])('a node never shown runs from %s: its connector is built on demand', async (_name, run) => {
    const source = { id: 'src', type: 'source', data: { sourceText: 'abc', response: 'abc' } }
    const { data } = await mountNode({ ...ready, modelProvider: 'ollama', selectedModel: 'tiny' }, {
      nodes: [source],
      edges: [{ id: 'e', source: 'src', target: 'node-1' }],
      attachTo: canvas,
    })
    expect(wrapper.find('.body-pending').exists()).toBe(true)
    expect(connector().exists()).toBe(false)

    await run()
    await flushPromises()
    expect(fakes.generate.fn).toHaveBeenCalledWith('Summarise', 'Context Source 1:\nabc\n\nCurrent prompt:\n')
    const [[id, sent]] = emitted('update:data')
    expect(id).toBe('node-1')
    expect(sent.response).toBe('the answer')
    Object.assign(data, sent)
    await nextTick()
    expect(wrapper.get('[data-testid="response-text"]').text()).toBe('the answer')
    expect(connector().exists()).toBe(true)
    expect(wrapper.element.hasAttribute('data-offscreen')).toBe(true)
  })

  it('keeps its typed prompt, open sections and answer after leaving the view', async () => {
    const { data } = await mountNode(
      { ...ready, response: '<think>weighing it</think>The answer.' },
      { attachTo: canvas },
    )
    io.report(wrapper.element, true)
    await nextTick()
    await wrapper.get('[data-testid="prompt-input"]').setValue('Edited prompt')
    await wrapper.get('.advanced-header').trigger('click')
    await wrapper.get('.thinking-header').trigger('click')
    const built = connector().vm.$.uid

    io.report(wrapper.element, false)
    await nextTick()
    expect(wrapper.element.hasAttribute('data-offscreen')).toBe(true)
    expect(wrapper.get('[data-testid="prompt-input"]').element.value).toBe('Edited prompt')
    expect(data.promptTemplate).toBe('Edited prompt')
    expect(wrapper.find('[data-testid="temperature"]').exists()).toBe(true)
    expect(wrapper.get('.thinking-content').text()).toBe('weighing it')
    expect(wrapper.get('[data-testid="response-text"]').text()).toBe('The answer.')
    // The same connector instance: its state (models, status) stays too.
    expect(connector().vm.$.uid).toBe(built)
  })
})
