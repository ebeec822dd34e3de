import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import SettingsView from './SettingsView.vue'
import { useToast } from '../composables/useToast.js'
import { defaultProviderConfig } from '../providers/useProviderConfig.js'
import { installFakeStorage } from '../test/fakeStorage.js'
import { captureConsole } from '../test/console.js'

const ORDER = [
  'openai_api_key',
  'anthropic_api_key',
  'perplexity_api_key',
  'gemini_api_key',
  'mistral_api_key',
  'ollama_address',
]
const STORED = {
  openai_api_key: 'sk-open-secret',
  anthropic_api_key: 'sk-ant-secret',
  perplexity_api_key: 'pplx-secret',
  gemini_api_key: 'AIza-secret',
  mistral_api_key: 'mistral-secret',
  ollama_address: 'http://127.0.0.1:9999',
}
const ISO_UTC = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/

let storage
let logs
let wrapper
const { toast, hideToast } = useToast()

beforeEach(() => {
  localStorage.clear()
  logs = captureConsole()
  hideToast()
  toast.message = ''
})
afterEach(() => {
  wrapper?.unmount()
  storage?.uninstall()
})

async function mountSettings(settings = {}, { settle = true, before } = {}) {
  storage = installFakeStorage({ settings })
  before?.()
  wrapper = mount(SettingsView, { attachTo: document.body })
  if (settle) await flushPromises()
  return wrapper
}

const field = (key) => wrapper.get(`[data-testid="${key}"]`)
const savedPairs = () => storage.callsOf('save_setting').map((c) => [c.args.key, c.args.value])
const mirror = () => JSON.parse(localStorage.getItem('settings'))

// Typing fires input events only; leaving the field commits with change.
async function type(key, value) {
  field(key).element.value = value
  await field(key).trigger('input')
}

async function commit(key, value) {
  await type(key, value)
  await field(key).trigger('change')
  await flushPromises()
}

describe('layout', () => {
  it('shows the four masked key fields, the address, the help texts and the version', async () => {
    await mountSettings()
    expect(wrapper.get('h1').text()).toBe('Settings')
    expect(wrapper.findAll('h2').map((h) => h.text())).toEqual(['API Keys', 'Ollama Settings', 'About'])
    expect(wrapper.findAll('label').map((l) => l.text())).toEqual([
      'OpenAI API Key',
      'Anthropic API Key',
      'Perplexity API Key',
      'Google Gemini API Key',
      'Ollama Address',
    ])
    for (const key of ORDER.slice(0, 4)) expect(field(key).attributes('type')).toBe('password')
    const helps = wrapper.findAll('.help-text').map((p) => p.element.firstElementChild?.textContent ?? p.element.textContent)
    expect(helps.slice(0, 4)).toEqual([
      'Get your API key from https://platform.openai.com/api-keys',
      'Get your API key from https://console.anthropic.com/settings/keys',
      'Get your API key from https://www.perplexity.ai/settings/api',
      'Get your API key from https://aistudio.google.com/app/apikey',
    ])
    expect(helps[4]).toBe('The address where your Ollama instance is running. Default: http://localhost:11434')
    expect(field('ollama_address').attributes('placeholder')).toBe('http://localhost:11434')
    expect(wrapper.get('.version').text()).toBe('Version: 1.0.0')
    expect(wrapper.findAll('.copy-btn').map((b) => b.attributes('title'))).toEqual(Array(4).fill('Copy link'))
  })
})

describe('loading at mount', () => {
  it('a first visit shows empty keys and the default address, and writes both storage entries', async () => {
    await mountSettings()
    for (const key of ORDER.slice(0, 4)) expect(field(key).element.value).toBe('')
    expect(field('ollama_address').element.value).toBe('http://localhost:11434')
    expect(Object.keys(mirror())).toEqual(['ollamaAddress', 'lastUpdated'])
    expect(mirror().ollamaAddress).toBe('http://localhost:11434')
    expect(mirror().lastUpdated).toMatch(ISO_UTC)
    expect(localStorage.getItem('llm-provider-config')).toBe(JSON.stringify(defaultProviderConfig))
  })

  it('reads the six settings in order, fills the fields and logs no key', async () => {
    await mountSettings(STORED)
    expect(storage.callsOf('get_setting').map((c) => c.args.key)).toEqual(ORDER)
    for (const key of ORDER.slice(0, 4)) expect(field(key).element.value).toBe(STORED[key])
    expect(field('ollama_address').element.value).toBe('http://127.0.0.1:9999')
    const console = JSON.stringify(logs.lines)
    for (const key of ORDER.slice(0, 5)) expect(console).not.toContain(STORED[key])
    expect(logs.lines).toContainEqual(['log', 'openai_api_key retrieved:', 'Present (not showing for security)'])
    expect(logs.lines).toContainEqual(['log', 'ollama_address retrieved:', 'http://127.0.0.1:9999'])
    const texts = logs.texts()
    const at = (t) => texts.indexOf(t)
    expect(at('Settings view mounted')).toBeGreaterThanOrEqual(0)
    expect(at('Settings view mounted')).toBeLessThan(at('Loading settings from database'))
    expect(at('Loading settings from database')).toBeLessThan(at('Attempting to get openai_api_key'))
    expect(at('ollama_address retrieved:')).toBeLessThan(at('Settings view initialization complete'))
  })

  it('marks the provider configuration as loading for the whole load', async () => {
    await mountSettings()
    const loading = logs.lines.filter((l) => l[1] === 'Setting loading state to:').map((l) => l[2])
    expect(loading).toEqual([true, false])
    const texts = logs.texts()
    expect(texts.lastIndexOf('Setting loading state to:')).toBeGreaterThan(texts.indexOf('Settings view initialization complete'))
  })

  it('takes the mirror address until the backend answers and drops other mirror fields', async () => {
    localStorage.setItem('settings', JSON.stringify({ ollamaAddress: 'http://127.0.0.1:1234', openaiKey: 'x', theme: 'dark' }))
    storage = installFakeStorage()
    const gate = storage.hold('get_setting')
    wrapper = mount(SettingsView, { attachTo: document.body })
    await flushPromises()
    expect(field('ollama_address').element.value).toBe('http://127.0.0.1:1234')
    gate.releaseAll()
    await flushPromises()
    // Nothing stored in the backend: the default address.
    expect(field('ollama_address').element.value).toBe('http://localhost:11434')
    expect(Object.keys(mirror())).toEqual(['ollamaAddress', 'lastUpdated'])
  })

  it('an empty stored address shows the default one', async () => {
    await mountSettings({ ollama_address: '' })
    expect(field('ollama_address').element.value).toBe('http://localhost:11434')
  })
})

describe('saving', () => {
  it('a committed change saves all six, the unseen Mistral key included, in order', async () => {
    await mountSettings(STORED)
    await commit('anthropic_api_key', 'sk-ant-new')
    expect(savedPairs()).toEqual(ORDER.map((k) => [k, k === 'anthropic_api_key' ? 'sk-ant-new' : STORED[k]]))
    expect(toast.visible).toBe(true)
    expect([toast.message, toast.type, toast.duration]).toEqual(['Settings saved successfully', 'success', 2000])
    expect(mirror().ollamaAddress).toBe(STORED.ollama_address)
    expect(JSON.stringify(logs.lines)).not.toContain('sk-ant-new')
    expect(logs.texts()).toEqual(expect.arrayContaining(['saveSettings called', 'Saving mistral_api_key...', 'mistral_api_key saved successfully']))
  })

  it('typing without committing saves nothing', async () => {
    await mountSettings(STORED)
    await type('openai_api_key', 'sk-typed')
    await flushPromises()
    expect(savedPairs()).toEqual([])
  })

  it('a cleared key field saves the empty text and shows empty next time', async () => {
    await mountSettings(STORED)
    await commit('gemini_api_key', '')
    expect(storage.settingRows.get('gemini_api_key')).toBe('')
    wrapper.unmount()
    wrapper = mount(SettingsView, { attachTo: document.body })
    await flushPromises()
    expect(field('gemini_api_key').element.value).toBe('')
  })

  it('a cleared address is saved empty and mirrored empty', async () => {
    await mountSettings(STORED)
    await commit('ollama_address', '')
    expect(storage.settingRows.get('ollama_address')).toBe('')
    expect(mirror().ollamaAddress).toBe('')
  })

  it('a save started before loading finished leaves the unread keys alone', async () => {
    storage = installFakeStorage({ settings: STORED })
    const gate = storage.hold('get_setting')
    wrapper = mount(SettingsView, { attachTo: document.body })
    await flushPromises()
    gate.releaseOne() // openai read
    await flushPromises()
    await commit('perplexity_api_key', 'pplx-typed')
    expect(savedPairs()).toEqual([
      ['openai_api_key', STORED.openai_api_key],
      ['perplexity_api_key', 'pplx-typed'],
      ['ollama_address', 'http://localhost:11434'],
    ])
    gate.releaseAll()
    await flushPromises()
    // The typed value survives its own read arriving later.
    expect(field('perplexity_api_key').element.value).toBe('pplx-typed')
    expect(storage.settingRows.get('anthropic_api_key')).toBe(STORED.anthropic_api_key)
    expect(storage.settingRows.get('mistral_api_key')).toBe(STORED.mistral_api_key)
  })
})

describe('failures', () => {
  it('an unreadable mirror is logged and loading goes on', async () => {
    localStorage.setItem('settings', '{broken')
    await mountSettings(STORED)
    expect(logs.texts()).toContain('Error loading initial settings from localStorage:')
    expect(field('ollama_address').element.value).toBe(STORED.ollama_address)
    expect(mirror().ollamaAddress).toBe(STORED.ollama_address)
  })

  it('a failed read leaves its field, goes on, and a later save never blanks that key', async () => {
    await mountSettings(STORED, {
      before: () => storage.failOnce('get_setting', 'Error getting setting openai_api_key: bad', (a) => a.key === 'openai_api_key'),
    })
    expect(logs.lines).toContainEqual(['error', 'Error getting openai_api_key:', 'Error getting setting openai_api_key: bad'])
    expect(field('openai_api_key').element.value).toBe('')
    expect(field('anthropic_api_key').element.value).toBe(STORED.anthropic_api_key)
    await commit('gemini_api_key', 'AIza-new')
    expect(savedPairs().map(([k]) => k)).toEqual(ORDER.slice(1))
    expect(storage.settingRows.get('openai_api_key')).toBe(STORED.openai_api_key)
  })

  it('an unread key is saved empty once the user empties its field', async () => {
    await mountSettings(STORED, {
      before: () => storage.failOnce('get_setting', 'unreadable', (a) => a.key === 'openai_api_key'),
    })
    await type('openai_api_key', 'x')
    await commit('openai_api_key', '')
    expect(storage.settingRows.get('openai_api_key')).toBe('')
  })

  it('a failed save lets the others go on, writes the mirror and says so', async () => {
    await mountSettings(STORED)
    storage.failWith('save_setting', 'Error saving setting anthropic_api_key: disk full', (a) => a.key === 'anthropic_api_key')
    localStorage.removeItem('settings')
    await commit('ollama_address', 'http://127.0.0.1:4242')
    expect(savedPairs().map(([k]) => k)).toEqual(ORDER)
    expect(logs.lines).toContainEqual(['error', 'Error saving anthropic_api_key:', 'Error saving setting anthropic_api_key: disk full'])
    expect(mirror().ollamaAddress).toBe('http://127.0.0.1:4242')
    expect([toast.message, toast.duration]).toEqual(['Settings saved to local storage (database save failed)', 3000])
  })

  it('a failed mirror write is only logged', async () => {
    await mountSettings(STORED)
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError')
    })
    await commit('openai_api_key', 'sk-x')
    expect(logs.texts()).toContain('Error updating localStorage:')
    expect(toast.message).toBe('Settings saved successfully')
  })
})

describe('Copy Link', () => {
  function stubClipboard(writeText) {
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
  }
  afterEach(() => delete navigator.clipboard)

  it('puts that provider\'s address on the clipboard and shows "Copied!"', async () => {
    const writeText = vi.fn(async () => {})
    stubClipboard(writeText)
    await mountSettings()
    await wrapper.findAll('.copy-btn')[1].trigger('click')
    await flushPromises()
    expect(writeText).toHaveBeenCalledWith(wrapper.findAll('.key-url')[1].text())
    expect([toast.message, toast.duration, toast.visible]).toEqual(['Copied!', 1500, true])
  })

  it('logs a refused clipboard and shows no toast', async () => {
    stubClipboard(vi.fn(async () => Promise.reject(new Error('NotAllowedError'))))
    await mountSettings()
    await wrapper.findAll('.copy-btn')[0].trigger('click')
    await flushPromises()
    expect(logs.texts()).toContain('Failed to copy text: ')
    expect(toast.visible).toBe(false)
  })
})
