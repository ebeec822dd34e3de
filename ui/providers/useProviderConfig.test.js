import { describe, it, expect, beforeEach, vi } from 'vitest'
import { useProviderConfig, defaultProviderConfig } from './useProviderConfig.js'
import { captureConsole } from '../test/console.js'

const KEY = 'llm-provider-config'
const BUILT_IN =
  '{"providers":{' +
  '"openai":{"name":"OpenAI","enabled":true,"requiresApiKey":true,"models":[' +
  '{"name":"gpt-4o-mini","enabled":true},{"name":"gpt-4o","enabled":true},' +
  '{"name":"gpt-4.1-2025-04-14","enabled":true},{"name":"gpt-4.1-nano-2025-04-14","enabled":true},' +
  '{"name":"dall-e-3","enabled":true},{"name":"gpt-image-1","enabled":true}]},' +
  '"anthropic":{"name":"Anthropic","enabled":true,"requiresApiKey":true,"models":[' +
  '{"name":"claude-3-7-sonnet-latest","enabled":true},{"name":"claude-3-5-haiku-20241022","enabled":true},' +
  '{"name":"claude-3-5-sonnet-20241022","enabled":true},{"name":"claude-3-5-sonnet-20240620","enabled":true}]},' +
  '"perplexity":{"name":"Perplexity","enabled":true,"requiresApiKey":true,"models":[' +
  '{"name":"sonar-reasoning-pro","enabled":false},{"name":"sonar-reasoning","enabled":false},' +
  '{"name":"sonar-pro","enabled":true},{"name":"sonar","enabled":true},{"name":"r1-1776","enabled":true}]},' +
  '"deepseek":{"name":"Deepseek ","enabled":false,"requiresApiKey":true,"models":[' +
  '{"name":"deepseek-chat","enabled":true},{"name":"deepseek-reasoner","enabled":true}]},' +
  '"gemini":{"name":"Google Gemini","enabled":true,"requiresApiKey":true,"models":[' +
  '{"name":"gemini-2.0-flash","enabled":true},{"name":"gemini-2.0-flash-lite-preview-02-05","enabled":true},' +
  '{"name":"gemini-2.5-flash-preview-04-17","enabled":true},{"name":"gemini-2.0-flash-lite","enabled":true},' +
  '{"name":"gemini-1.5-flash","enabled":true},{"name":"gemini-1.5-flash-8b","enabled":true},' +
  '{"name":"gemini-1.5-pro","enabled":true}]}}}'

let logs
beforeEach(() => {
  localStorage.clear()
  logs = captureConsole()
})

describe('built-in catalogue', () => {
  it('serialises byte-exact, trailing blank of "Deepseek " included', () => {
    expect(JSON.stringify(defaultProviderConfig)).toBe(BUILT_IN)
  })

  it('offers the enabled providers in map order with their ids', () => {
    const { getEnabledProviders } = useProviderConfig()
    const list = getEnabledProviders()
    expect(list.map((p) => p.id)).toEqual(['openai', 'anthropic', 'perplexity', 'gemini'])
    expect(Object.keys(list[0])).toEqual(['id', 'name', 'enabled', 'requiresApiKey', 'models'])
  })

  it.each([
    ['perplexity', ['sonar-pro', 'sonar', 'r1-1776']],
    ['deepseek', ['deepseek-chat', 'deepseek-reasoner']],
    ['ollama', []],
    ['', []],
  ])('getEnabledModels(%j)', (id, names) => {
    const models = useProviderConfig().getEnabledModels(id)
    expect(models).toEqual(names.map((name) => ({ name })))
  })

  it.each([
    ['gpt-image-1', true],
    ['dall-e-3', true],
    ['GPT-IMAGE-1', false],
    ['gemini-2.0-flash', false],
  ])('isImageModel(%j) is %s', (model, expected) => {
    expect(useProviderConfig().isImageModel(model)).toBe(expected)
  })

  it('setLoading changes isLoading, which starts true', () => {
    const holder = useProviderConfig()
    expect(holder.isLoading.value).toBe(true)
    holder.setLoading(false)
    expect(holder.isLoading.value).toBe(false)
    expect(logs.lines).toContainEqual(['log', 'Setting loading state to:', false])
  })
})

describe('loadConfig', () => {
  it('writes the built-in catalogue when nothing is stored', async () => {
    await useProviderConfig().loadConfig()
    expect(localStorage.getItem(KEY)).toBe(BUILT_IN)
    expect(logs.texts()).toContain('No saved config found, using default')
  })

  it('overlays stored entries whole, in this holder only, and writes nothing', async () => {
    const stored = JSON.stringify({
      providers: {
        custom: { name: 'Custom', enabled: true, requiresApiKey: false, models: [] },
        openai: { name: 'OpenAI', enabled: true, requiresApiKey: true, models: [{ name: 'gpt-4o', enabled: true }] },
      },
    })
    localStorage.setItem(KEY, stored)
    const loaded = useProviderConfig()
    const other = useProviderConfig()
    await loaded.loadConfig()

    const providers = loaded.config.value.providers
    expect(Object.keys(providers)).toEqual(['openai', 'anthropic', 'perplexity', 'deepseek', 'gemini', 'custom'])
    expect(providers.openai.models).toEqual([{ name: 'gpt-4o', enabled: true }])
    expect(providers.gemini).toEqual(defaultProviderConfig.providers.gemini)
    expect(loaded.getEnabledModels('openai')).toEqual([{ name: 'gpt-4o' }])
    expect(other.getEnabledModels('openai')).toHaveLength(6)
    expect(localStorage.getItem(KEY)).toBe(stored)
  })

  it.each([
    ['text that is not JSON', '{not json'],
    ['a stored null', 'null'],
  ])('falls back to the built-in catalogue on %s and leaves it stored', async (_, text) => {
    localStorage.setItem(KEY, text)
    const holder = useProviderConfig()
    await holder.loadConfig()
    expect(holder.config.value).toEqual(defaultProviderConfig)
    expect(localStorage.getItem(KEY)).toBe(text)
    expect(logs.lines.filter((l) => l[0] === 'error').map((l) => l[1])).toEqual([
      'Error loading provider config:',
      'Falling back to default config',
    ])
  })

  it('saveConfig swallows a failing storage write', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError')
    })
    expect(() => useProviderConfig().saveConfig()).not.toThrow()
    expect(logs.texts()).toContain('Error saving provider config:')
  })

  it('saveConfig of an empty holder stores the built-in catalogue', () => {
    const holder = useProviderConfig()
    holder.config.value = null
    holder.saveConfig()
    expect(localStorage.getItem(KEY)).toBe(BUILT_IN)
    expect(logs.lines).toContainEqual(['warn', 'Attempting to save null config, using default instead'])
  })
})
