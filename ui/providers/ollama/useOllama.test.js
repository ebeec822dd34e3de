import { describe, it, expect, afterEach, beforeEach, vi } from 'vitest'
import { deferred, loadService as loadFresh, settle, unloadService } from './useOllama.fixture.js'
import { captureConsole } from '../../test/console.js'

const NOT_RUNNING = 'Ollama is not available. Please ensure it is running.'

let ipc
let log

async function loadService(handlers) {
  const loaded = await loadFresh(handlers)
  ipc = loaded.ipc
  return loaded.loaded
}

beforeEach(() => {
  vi.useFakeTimers()
  log = captureConsole()
})

afterEach(() => {
  unloadService()
  localStorage.clear()
  vi.clearAllTimers()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('getOllamaAddress', () => {
  it.each([
    ['no mirror', null, 'http://localhost:11434'],
    ['a mirror without the address', '{"lastUpdated":"x"}', 'http://localhost:11434'],
    ['an empty address', '{"ollamaAddress":""}', 'http://localhost:11434'],
    ['a stored address', '{"ollamaAddress":"http://127.0.0.1:9999/"}', 'http://127.0.0.1:9999/'],
  ])('%s', async (_, mirror, expected) => {
    if (mirror !== null) localStorage.setItem('settings', mirror)
    const { getOllamaAddress } = await loadService({ check_ollama: () => 'unavailable' })
    expect(getOllamaAddress()).toBe(expected)
    // The page-start check used the same address.
    expect(ipc.callsOf('check_ollama')[0].args).toEqual({ address: expected })
  })

  it.each([['not JSON', '{oops'], ['JSON null', 'null']])('an unreadable mirror (%s) falls back with a console line', async (_, mirror) => {
    localStorage.setItem('settings', mirror)
    const { getOllamaAddress } = await loadService({ check_ollama: () => 'unavailable' })
    expect(getOllamaAddress()).toBe('http://localhost:11434')
    expect(log.lines.filter(([level, text]) => level === 'error' && text === 'Error reading Ollama address:').length).toBeGreaterThan(0)
  })
})

describe('checkOllamaStatus', () => {
  it('marks the server available, fills the models and writes its lines in order', async () => {
    const { useOllama } = await loadService({
      check_ollama: () => 'unavailable',
      list_ollama_models: () => [{ name: 'llama3:8b', modified_at: 1, size: 2 }],
    })
    ipc.handlers.check_ollama = () => 'available'
    const { checkOllamaStatus, isOllamaAvailable, initializationError, availableModels } = useOllama()
    log.lines.length = 0
    await expect(checkOllamaStatus()).resolves.toBe(true)
    expect(isOllamaAvailable.value).toBe(true)
    expect(initializationError.value).toBeNull()
    expect(availableModels.value).toEqual([{ name: 'llama3:8b' }])
    expect(log.texts()).toEqual([
      'Checking Ollama status...',
      'Using Ollama address:',
      'Ollama status response:',
      'Ollama is available',
      'Refreshing Ollama models...',
      'Fetching models from:',
      'Received models:',
    ])
  })

  it.each([
    ['"unavailable"', () => 'unavailable', NOT_RUNNING, 'log'],
    ['any other reply', () => 'AVAILABLE', NOT_RUNNING, 'log'],
    ['a rejected call', () => Promise.reject('Command check_ollama failed'), 'Command check_ollama failed', 'error'],
  ])('%s counts as not available', async (_, reply, error, level) => {
    const { useOllama } = await loadService({ check_ollama: () => 'available', list_ollama_models: () => [] })
    ipc.handlers.check_ollama = reply
    const { checkOllamaStatus, isOllamaAvailable, initializationError } = useOllama()
    await expect(checkOllamaStatus()).resolves.toBe(false)
    expect(isOllamaAvailable.value).toBe(false)
    expect(initializationError.value).toBe(error)
    const expectedLine = level === 'error' ? 'Failed to check Ollama status:' : 'Ollama is not available'
    expect(log.lines.some(([l, text]) => l === level && text === expectedLine)).toBe(true)
  })

  it('makes one backend call for checks started together; the second answers at once', async () => {
    const { useOllama } = await loadService({ check_ollama: () => 'unavailable' })
    const gate = deferred()
    ipc.handlers.check_ollama = () => gate.promise
    ipc.handlers.list_ollama_models = () => []
    const { checkOllamaStatus } = useOllama()
    const first = checkOllamaStatus()
    await expect(checkOllamaStatus()).resolves.toBe(false)
    expect(log.texts()).toContain('Status check already in progress')
    // Timer ticks while the check runs do nothing.
    await vi.advanceTimersByTimeAsync(10000)
    expect(ipc.callsOf('check_ollama')).toHaveLength(2) // page start + this one
    gate.resolve('available')
    await expect(first).resolves.toBe(true)
    // The flag is cleared: a new check goes to the backend again.
    await checkOllamaStatus()
    expect(ipc.callsOf('check_ollama')).toHaveLength(3)
  })

  it('lets an initialize that comes during the page-start check resolve false, then takes the late answer', async () => {
    const gate = deferred()
    const { useOllama } = await loadService({ check_ollama: () => gate.promise, list_ollama_models: () => [] })
    const { initialize, isInitialized, isOllamaAvailable } = useOllama()
    await expect(initialize()).resolves.toBe(false)
    expect(isInitialized.value).toBe(true)
    expect(ipc.callsOf('check_ollama')).toHaveLength(1)
    gate.resolve('available')
    await settle()
    expect(isOllamaAvailable.value).toBe(true)
  })
})

describe('refreshModels', () => {
  it('keeps only the names, in order, and tells the window', async () => {
    const { useOllama } = await loadService({
      check_ollama: () => 'available',
      list_ollama_models: () => [
        { name: 'b', modified_at: 5, size: 9 },
        { name: 'a', modified_at: 0, size: 0 },
      ],
    })
    const seen = vi.fn()
    window.addEventListener('ollamaModelsUpdated', seen)
    const { refreshModels, availableModels } = useOllama()
    const models = await refreshModels()
    window.removeEventListener('ollamaModelsUpdated', seen)
    expect(models).toEqual([{ name: 'b' }, { name: 'a' }])
    expect(availableModels.value).toEqual(models)
    expect(seen).toHaveBeenCalledTimes(1)
    expect(seen.mock.calls[0][0].detail).toEqual({ models: [{ name: 'b' }, { name: 'a' }] })
  })

  it('skips the list when the server is missing and keeps the old list', async () => {
    const { useOllama } = await loadService({ check_ollama: () => 'available', list_ollama_models: () => [{ name: 'm' }] })
    const { refreshModels, availableModels, isOllamaAvailable } = useOllama()
    isOllamaAvailable.value = false
    ipc.handlers.check_ollama = () => 'unavailable'
    const listsBefore = ipc.callsOf('list_ollama_models').length
    await expect(refreshModels()).resolves.toEqual([])
    expect(ipc.callsOf('list_ollama_models')).toHaveLength(listsBefore)
    expect(availableModels.value).toEqual([{ name: 'm' }])
    expect(log.texts()).toContain('Ollama not available, skipping model refresh')
  })

  it.each([
    ['error sending request: connection refused', false],
    ['a network failure', false],
    ['Connection reset', true],
    ['Invalid response format', true],
  ])('on the failure %j empties the list; still available: %s', async (text, stillAvailable) => {
    const { useOllama } = await loadService({ check_ollama: () => 'available', list_ollama_models: () => [{ name: 'm' }] })
    ipc.handlers.list_ollama_models = () => Promise.reject(text)
    const { refreshModels, availableModels, isOllamaAvailable, initializationError } = useOllama()
    await expect(refreshModels()).resolves.toEqual([])
    expect(availableModels.value).toEqual([])
    expect(initializationError.value).toBe(text)
    expect(isOllamaAvailable.value).toBe(stillAvailable)
  })

  it('answers the editor\'s "refreshOllamaModels" event', async () => {
    const { useOllama } = await loadService({ check_ollama: () => 'available', list_ollama_models: () => [] })
    const { availableModels } = useOllama()
    ipc.handlers.list_ollama_models = () => [{ name: 'fresh' }]
    window.dispatchEvent(new Event('refreshOllamaModels'))
    await settle()
    expect(availableModels.value).toEqual([{ name: 'fresh' }])
  })
})

describe('generateText', () => {
  const details = { total_duration: 1.0, load_duration: 0.0, prompt_eval_count: 1, eval_count: 2, model: 'm' }

  it('sends the address, model and prompt and answers text and details', async () => {
    localStorage.setItem('settings', '{"ollamaAddress":"http://127.0.0.1:7000"}')
    const { useOllama } = await loadService({
      check_ollama: () => 'available',
      list_ollama_models: () => [],
      generate_ollama_text: () => ({ text: 'hi', details }),
    })
    const { generateText } = useOllama()
    await expect(generateText('m', 'p')).resolves.toEqual({ text: 'hi', details })
    expect(ipc.callsOf('generate_ollama_text')[0].args).toEqual({ address: 'http://127.0.0.1:7000', model: 'm', prompt: 'p' })
  })

  it('fails without a call when the server stays missing', async () => {
    const { useOllama } = await loadService({ check_ollama: () => 'unavailable' })
    const { generateText } = useOllama()
    await expect(generateText('m', 'p')).rejects.toThrow(/^Ollama is not available\. Please ensure Ollama is running\.$/)
    expect(ipc.callsOf('generate_ollama_text')).toHaveLength(0)
  })

  it.each([
    ['model "x" not found', true],
    ['tcp connection closed', false],
    ['network unreachable', false],
  ])('a rejection %j fails with that text; still available: %s', async (text, stillAvailable) => {
    const { useOllama } = await loadService({
      check_ollama: () => 'available',
      list_ollama_models: () => [],
      generate_ollama_text: () => Promise.reject(text),
    })
    const { generateText, isOllamaAvailable } = useOllama()
    const err = await generateText('m', 'p').catch((e) => e)
    expect(err).toBeInstanceOf(Error)
    expect(err.message).toBe(text)
    expect(isOllamaAvailable.value).toBe(stillAvailable)
    expect(log.texts()).toContain('Failed to generate text with Ollama:')
  })
})

describe('polling', () => {
  // Times of the check_ollama calls after the page-start one.
  const checkTimes = () => ipc.callsOf('check_ollama').map((c) => c.at)

  async function loadDown() {
    const t0 = Date.now()
    const service = await loadService({})
    ipc.handlers.check_ollama = () => 'unavailable'
    ipc.handlers.list_ollama_models = () => [{ name: 'm' }]
    // Stamp each call with its time from page start.
    const invoke = ipc.invoke
    window.__DESKTOP_INTERNALS__.invoke = (cmd, args) => {
      const p = invoke(cmd, args)
      ipc.calls[ipc.calls.length - 1].at = Date.now() - t0
      return p
    }
    return service
  }

  const gaps = (times) => times.slice(1).map((t, i) => t - times[i])

  it('backs off 1000, 1500, 2250 ... up to 30000 ms while the server is down', async () => {
    await loadDown()
    await vi.advanceTimersByTimeAsync(200000)
    const expected = [1000, 1500, 2250, 3375, 5062.5, 7593.75, 11390.625, 17085.9375, 25628.90625, 30000, 30000]
    const seen = gaps([0, ...checkTimes().slice(1)])
    expect(seen.length).toBeGreaterThan(expected.length)
    seen.slice(0, expected.length).forEach((gap, i) => expect(gap).toBeCloseTo(expected[i], -1))
    expect(Math.max(...seen)).toBeLessThanOrEqual(30000 + 1)
  })

  it('a new useOllama call brings the next check after 1000 ms and keeps the count', async () => {
    const { useOllama } = await loadDown()
    await vi.advanceTimersByTimeAsync(4750) // checks at 1000, 2500, 4750
    const before = checkTimes().length
    useOllama()
    await vi.advanceTimersByTimeAsync(1000)
    expect(checkTimes()).toHaveLength(before + 1)
    // Four failed ticks so far: the next period is 1000 × 1.5^4, which the
    // timer takes in whole milliseconds.
    await vi.advanceTimersByTimeAsync(5061)
    expect(checkTimes()).toHaveLength(before + 1)
    await vi.advanceTimersByTimeAsync(1)
    expect(checkTimes()).toHaveLength(before + 2)
  })

  it('stops when a tick finds the server, fills the models, and starts over at 1000 ms later', async () => {
    const { useOllama } = await loadDown()
    await vi.advanceTimersByTimeAsync(2500) // two failed ticks
    ipc.handlers.check_ollama = () => 'available'
    await vi.advanceTimersByTimeAsync(2250)
    const { isOllamaAvailable, availableModels } = useOllama()
    expect(isOllamaAvailable.value).toBe(true)
    expect(availableModels.value).toEqual([{ name: 'm' }])
    expect(log.texts()).toContain('Ollama became available, clearing check interval')
    const afterFound = checkTimes().length
    // useOllama() above restarted the timer, but it idles while available.
    await vi.advanceTimersByTimeAsync(60000)
    expect(checkTimes()).toHaveLength(afterFound)
    // A later failure: the idle timer resumes with the count back at zero.
    ipc.handlers.check_ollama = () => 'unavailable'
    isOllamaAvailable.value = false
    useOllama()
    await vi.advanceTimersByTimeAsync(1000)
    await vi.advanceTimersByTimeAsync(1500)
    expect(gaps(checkTimes().slice(afterFound))).toEqual([1500])
  })

  it('stops on the window\'s unload', async () => {
    await loadDown()
    await vi.advanceTimersByTimeAsync(1000)
    const before = checkTimes().length
    window.dispatchEvent(new Event('unload'))
    await vi.advanceTimersByTimeAsync(60000)
    expect(checkTimes()).toHaveLength(before)
  })
})

describe('initialize', () => {
  it('checks, refreshes again when available, and answers true at once afterwards', async () => {
    const { useOllama } = await loadService({ check_ollama: () => 'available', list_ollama_models: () => [] })
    const { initialize, isInitialized } = useOllama()
    expect(isInitialized.value).toBe(true)
    // Page start: one check and two lists (the check's and initialize's own).
    expect(ipc.callsOf('check_ollama')).toHaveLength(1)
    expect(ipc.callsOf('list_ollama_models')).toHaveLength(2)
    await expect(initialize()).resolves.toBe(true)
    expect(ipc.callsOf('check_ollama')).toHaveLength(1)
    expect(log.texts()).toContain('Ollama already initialized and available')
  })

  it('starts polling when the server is missing', async () => {
    const { useOllama } = await loadService({ check_ollama: () => 'unavailable' })
    const { isInitialized, isOllamaAvailable } = useOllama()
    expect(isInitialized.value).toBe(true)
    expect(isOllamaAvailable.value).toBe(false)
    expect(log.texts()).toContain('Ollama is not available, starting periodic checks')
  })
})
