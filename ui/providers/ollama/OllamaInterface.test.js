import { describe, it, expect, afterEach, beforeEach, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick, ref } from 'vue'
import { captureConsole } from '../../test/console.js'
import { loadService, settle, unloadService } from './useOllama.fixture.js'
import { connectorStatus, pickerPlaceholder } from './OllamaInterface.logic.js'

const DETAILS = { total_duration: 1500000000.0, load_duration: 250500000.0, prompt_eval_count: 12, eval_count: 34, model: 'llama3:latest' }

let ipc
let log
let wrapper

// The connector over a stand-in service whose state the test sets and whose
// operations it counts: no polling, no backend.
function fakeService({ available = false, initialized = true, models = [], error = null } = {}) {
  const service = {
    isOllamaAvailable: ref(available),
    isInitialized: ref(initialized),
    availableModels: ref(models),
    initializationError: ref(error),
    initialize: vi.fn(async () => service.isOllamaAvailable.value),
    checkOllamaStatus: vi.fn(async () => service.isOllamaAvailable.value),
    refreshModels: vi.fn(async () => service.availableModels.value),
    generateText: vi.fn(),
  }
  return service
}

async function mountOnFake(service, props = {}, options = {}) {
  vi.resetModules()
  vi.doMock('./useOllama.js', () => ({ useOllama: () => service }))
  const { default: OllamaInterface } = await import('./OllamaInterface.vue')
  vi.doUnmock('./useOllama.js')
  wrapper = mount(OllamaInterface, { props: { modelValue: '', isExecuting: false, ...props }, ...options })
  await settle()
  return service
}

// The connector on the real service over a fake backend.
async function mountConnector(handlers, props = {}) {
  const fresh = await loadService(handlers, async () => ({
    service: await import('./useOllama.js'),
    OllamaInterface: (await import('./OllamaInterface.vue')).default,
  }))
  ipc = fresh.ipc
  const { service, OllamaInterface } = fresh.loaded
  wrapper = mount(OllamaInterface, { props: { modelValue: '', isExecuting: false, ...props } })
  await settle()
  return { state: service.useOllama(), service }
}

const MODELS = [{ name: 'llama3:latest' }, { name: 'qwen2:0.5b' }]
const up = (models = MODELS) => ({
  check_ollama: () => 'available',
  list_ollama_models: () => models,
})

const select = () => wrapper.find('[data-testid="ollama-model-select"]')
const refresh = () => wrapper.find('[data-testid="ollama-refresh"]')
const retry = () => wrapper.find('[data-testid="ollama-retry"]')
const statusText = () => wrapper.find('[data-testid="ollama-status-text"]').text()
const statusDot = () => wrapper.find('[data-testid="ollama-status-dot"]')
const retryLines = () => log.texts().filter((t) => t.startsWith('Retry attempt '))
const errorLines = (text) => log.lines.filter(([level, first]) => level === 'error' && first === text)

beforeEach(() => {
  vi.useFakeTimers()
  log = captureConsole()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  unloadService()
  vi.clearAllTimers()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('what the connector shows', () => {
  it.each([
    [{ isInitialized: false, isAvailable: false, modelCount: 0 }, 'Initializing...'],
    [{ isInitialized: false, isAvailable: true, modelCount: 3 }, 'Initializing...'],
    [{ isInitialized: true, isAvailable: false, modelCount: 3 }, 'Ollama not available'],
    [{ isInitialized: true, isAvailable: true, modelCount: 0 }, 'No models available'],
    [{ isInitialized: true, isAvailable: true, modelCount: 1 }, 'Select a model'],
  ])('placeholder for %o is %j', (state, text) => {
    expect(pickerPlaceholder(state)).toBe(text)
  })

  it.each([
    [{ isExecuting: true, isInitialized: false, isAvailable: false, error: 'x' }, 'executing', 'Executing prompt...'],
    [{ isExecuting: false, isInitialized: false, isAvailable: true, error: 'x' }, 'loading', 'Initializing Ollama connection...'],
    [{ isExecuting: false, isInitialized: true, isAvailable: false, error: 'boom' }, 'warning', 'Error: boom'],
    [{ isExecuting: false, isInitialized: true, isAvailable: true, error: 'boom' }, 'error', 'Error: boom'],
    [{ isExecuting: false, isInitialized: true, isAvailable: true, error: null }, 'success', 'Ollama is connected and ready'],
    [{ isExecuting: false, isInitialized: true, isAvailable: false, error: null }, 'warning', 'Ollama is not available. Please ensure it is running.'],
  ])('status for %o is %s %j', (state, cls, text) => {
    expect(connectorStatus(state)).toEqual({ cls, text })
  })

  it('with the server up: the models after the placeholder, ready status, no retry button', async () => {
    await mountConnector(up())
    const options = select().findAll('option')
    expect(options.map((o) => [o.attributes('value'), o.text()])).toEqual([
      ['', 'Select a model'],
      ['llama3:latest', 'llama3:latest'],
      ['qwen2:0.5b', 'qwen2:0.5b'],
    ])
    expect(options[0].attributes()).toHaveProperty('disabled')
    expect(select().attributes()).not.toHaveProperty('disabled')
    expect(refresh().text()).toBe('↻')
    expect(refresh().attributes('title')).toBe('Refresh models')
    expect(refresh().attributes()).not.toHaveProperty('disabled')
    expect(statusText()).toBe('Ollama is connected and ready')
    expect(statusDot().classes()).toContain('success')
    expect(statusDot().attributes('title')).toBe('Ollama is connected and ready')
    expect(retry().exists()).toBe(false)
  })

  it('with the server down: disabled picker and refresh, the warning, and "Retry Connection"', async () => {
    await mountConnector({ check_ollama: () => 'unavailable' })
    expect(select().find('option').text()).toBe('Ollama not available')
    expect(select().attributes()).toHaveProperty('disabled')
    expect(refresh().attributes()).toHaveProperty('disabled')
    expect(statusText()).toBe('Error: Ollama is not available. Please ensure it is running.')
    expect(statusDot().classes()).toContain('warning')
    expect(retry().text()).toBe('Retry Connection')
  })

  it('follows the service: initialising, executing, an error while available', async () => {
    const service = await mountOnFake(fakeService({ initialized: false }))
    expect(select().find('option').text()).toBe('Initializing...')
    expect(statusText()).toBe('Initializing Ollama connection...')
    expect(statusDot().classes()).toContain('loading')

    service.isInitialized.value = true
    service.isOllamaAvailable.value = true
    service.initializationError.value = 'Invalid response format'
    await nextTick()
    expect(select().find('option').text()).toBe('No models available')
    expect(statusText()).toBe('Error: Invalid response format')
    expect(statusDot().classes()).toContain('error')
    expect(retry().exists()).toBe(false)

    await wrapper.setProps({ isExecuting: true })
    expect(select().attributes()).toHaveProperty('disabled')
    expect(refresh().attributes()).toHaveProperty('disabled')
    expect(statusText()).toBe('Executing prompt...')
    expect(statusDot().classes()).toContain('executing')

    service.isOllamaAvailable.value = false
    await nextTick()
    // No retry button while a prompt runs, even with the server gone.
    expect(retry().exists()).toBe(false)
  })

  it('shows the chosen model and reports a pick', async () => {
    await mountOnFake(fakeService({ available: true, models: MODELS }), { modelValue: 'qwen2:0.5b' })
    expect(select().element.value).toBe('qwen2:0.5b')
    await select().setValue('llama3:latest')
    expect(wrapper.emitted('update:modelValue')).toEqual([['llama3:latest']])
  })

  it('shows a saved model once the list arrives', async () => {
    const service = await mountOnFake(fakeService({ available: true }), { modelValue: 'qwen2:0.5b' })
    service.availableModels.value = MODELS
    await nextTick()
    expect(select().element.value).toBe('qwen2:0.5b')
  })

  it('keeps mouse presses on its controls from reaching the canvas', async () => {
    await mountOnFake(fakeService({ available: true, models: MODELS }), {}, { attachTo: document.body })
    const seen = vi.fn()
    document.body.addEventListener('mousedown', seen)
    for (const el of [select(), refresh()]) el.element.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    document.body.removeEventListener('mousedown', seen)
    expect(seen).not.toHaveBeenCalled()
  })
})

describe('guarded steps', () => {
  // Stamps each call of a stand-in operation with the fake clock.
  function timed(fn) {
    const times = []
    const impl = fn.getMockImplementation()
    fn.mockImplementation((...args) => {
      times.push(Date.now())
      return impl(...args)
    })
    return times
  }

  it('on mount tries initialize three times, 1000 then 2000 ms apart, then only writes the failure', async () => {
    const service = fakeService()
    const times = timed(service.initialize)
    const t0 = Date.now()
    await mountOnFake(service)
    await vi.advanceTimersByTimeAsync(3000)
    expect(times.map((t) => t - t0)).toEqual([0, 1000, 3000])
    expect(retryLines()).toEqual([
      'Retry attempt 1 failed, waiting 1000ms before next attempt',
      'Retry attempt 2 failed, waiting 2000ms before next attempt',
    ])
    expect(errorLines('Failed to initialize Ollama:')).toHaveLength(1)
    expect(errorLines('Failed to initialize Ollama:')[0][2].message).toBe('Failed to initialize Ollama')
  })

  it('"Retry Connection" checks up to three times and refreshes the models once the server answers', async () => {
    // The mount's own attempts call initialize, not the check counted here.
    const service = fakeService()
    const times = timed(service.checkOllamaStatus)
    await mountOnFake(service)
    const t0 = Date.now()
    await retry().trigger('click')
    await vi.advanceTimersByTimeAsync(999)
    service.isOllamaAvailable.value = true
    await vi.advanceTimersByTimeAsync(2001)
    expect(times.map((t) => t - t0)).toEqual([0, 1000])
    expect(service.refreshModels).toHaveBeenCalledTimes(1)
    expect(errorLines('Failed to retry connection:')).toHaveLength(0)
    expect(retry().exists()).toBe(false)
  })

  it.each([
    ['"Retry Connection"', retry, 'Failed to retry connection:'],
    ['the refresh button', refresh, 'Failed to refresh models:'],
  ])('%s gives up after three checks with its own console line', async (_, button, line) => {
    // The refresh button is disabled while the server is missing: the
    // service answers true to be clickable and false to every check.
    const service = fakeService({ available: button === refresh })
    service.checkOllamaStatus.mockImplementation(async () => false)
    await mountOnFake(service)
    const before = service.checkOllamaStatus.mock.calls.length
    await button().trigger('click')
    await vi.advanceTimersByTimeAsync(3000)
    expect(service.checkOllamaStatus.mock.calls.length - before).toBe(3)
    expect(service.refreshModels).not.toHaveBeenCalled()
    expect(errorLines(line)).toHaveLength(1)
    expect(errorLines(line)[0][2].message).toBe('Ollama not available')
  })

  it('reconnects every 5000 ms while the server is missing, idles while it is there, stops when removed', async () => {
    const service = fakeService()
    await mountOnFake(service)
    await vi.advanceTimersByTimeAsync(3000) // the mount's attempts are over
    const times = timed(service.checkOllamaStatus)
    const t0 = Date.now() - 3000
    await vi.advanceTimersByTimeAsync(7000) // t = 10000
    // Ticks at 5000 and 10000, each a guarded step: 5000, 6000, 8000, 10000.
    expect(times.map((t) => t - t0)).toEqual([5000, 6000, 8000, 10000])
    // The server is back: the step begun at 10000 succeeds at 11000, and
    // later ticks do nothing.
    service.isOllamaAvailable.value = true
    await vi.advanceTimersByTimeAsync(20000)
    expect(times.map((t) => t - t0)).toEqual([5000, 6000, 8000, 10000, 11000])
    expect(service.refreshModels).toHaveBeenCalledTimes(1)
    service.isOllamaAvailable.value = false
    wrapper.unmount()
    wrapper = null
    await vi.advanceTimersByTimeAsync(20000)
    expect(times).toHaveLength(5)
  })
})

describe('generate', () => {
  const generating = (answer) => ({ ...up(), generate_ollama_text: answer })

  it('answers a ProviderResult with the server\'s details and the thinking lines', async () => {
    const { state } = await mountConnector(generating(() => ({ text: 'The answer', details: DETAILS })), { modelValue: 'llama3' })
    const result = await wrapper.vm.generate('Say hi', 'Context 1:\nabc\n\nCurrent prompt:\n')
    expect(ipc.callsOf('generate_ollama_text')[0].args).toEqual({
      address: 'http://localhost:11434',
      model: 'llama3',
      prompt: 'Context 1:\nabc\n\nCurrent prompt:\nSay hi',
    })
    expect(result).toEqual({
      text: 'The answer',
      isImage: false,
      details: { provider: 'ollama', model: 'llama3:latest', total_duration: 1500000000, load_duration: 250500000, prompt_eval_count: 12, eval_count: 34 },
      thinking: [
        '<think>',
        'Model: llama3',
        'Provider: Ollama',
        'Total Duration: 1500ms',
        'Load Duration: 250.5ms',
        'Prompt Tokens: 12',
        'Response Tokens: 34',
        '</think>',
      ].join('\n'),
    })
    expect(Object.keys(result.details)).toEqual(['provider', 'model', 'total_duration', 'load_duration', 'prompt_eval_count', 'eval_count'])
    expect(wrapper.vm.isAvailable).toBe(state.isOllamaAvailable.value)
  })

  it('sends the prompt alone when there is no context', async () => {
    await mountConnector(generating(() => ({ text: '', details: DETAILS })), { modelValue: 'llama3' })
    await wrapper.vm.generate('Only this')
    expect(ipc.callsOf('generate_ollama_text')[0].args.prompt).toBe('Only this')
  })

  it('fails without any backend call when no model is chosen', async () => {
    await mountConnector(generating(() => ({ text: 'x', details: DETAILS })))
    const calls = ipc.calls.length
    await expect(wrapper.vm.generate('p', '')).rejects.toThrow(/^No model selected\. Please select a model first\.$/)
    expect(ipc.calls).toHaveLength(calls)
  })

  it('sends a rejected generation three times, 1000 and 2000 ms apart, and fails with the backend text', async () => {
    const { state } = await mountConnector(generating(() => Promise.reject('model "nope" not found, try pulling it first')), { modelValue: 'nope' })
    const outcome = wrapper.vm.generate('p').catch((e) => e)
    await settle()
    const sent = () => ipc.callsOf('generate_ollama_text').length
    expect(sent()).toBe(1)
    await vi.advanceTimersByTimeAsync(1000)
    expect(sent()).toBe(2)
    await vi.advanceTimersByTimeAsync(2000)
    expect(sent()).toBe(3)
    const err = await outcome
    expect(err.message).toBe('model "nope" not found, try pulling it first')
    expect(state.isOllamaAvailable.value).toBe(true)
    expect(errorLines('Error in Ollama generate:')).toHaveLength(1)
  })

  it('a failure naming the connection marks the server unavailable and shows the retry button', async () => {
    const service = fakeService({ available: true, models: MODELS })
    service.generateText.mockRejectedValue(new Error('error sending request: connection refused'))
    await mountOnFake(service, { modelValue: 'llama3' })
    const outcome = wrapper.vm.generate('p').catch((e) => e)
    await vi.advanceTimersByTimeAsync(3000)
    expect((await outcome).message).toBe('error sending request: connection refused')
    expect(service.generateText).toHaveBeenCalledTimes(3)
    expect(service.isOllamaAvailable.value).toBe(false)
    expect(wrapper.vm.isAvailable).toBe(false)
    await nextTick()
    expect(select().attributes()).toHaveProperty('disabled')
    expect(refresh().attributes()).toHaveProperty('disabled')
    expect(retry().exists()).toBe(true)
  })

  it('with the server missing fails after three checks, 3000 ms in all, without generating', async () => {
    const service = fakeService()
    await mountOnFake(service, { modelValue: 'llama3' })
    let settled = false
    const outcome = wrapper.vm.generate('p').catch((e) => e).finally(() => {
      settled = true
    })
    await vi.advanceTimersByTimeAsync(2999)
    expect(settled).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect((await outcome).message).toBe('Ollama is not available. Please ensure Ollama is running.')
    expect(service.generateText).not.toHaveBeenCalled()
  })
})
