// @vitest-environment node
// The Perplexity connector's generate against a local stand-in of the service.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { captureConsole } from '../../test/console.js'
import { consoleDump, headerValues, installKeys, KEYS, useCloudFakes } from '../../test/cloud.js'
import { generatePerplexity } from './perplexityGenerate.js'

const KEY = KEYS.perplexity_api_key
const cloud = useCloudFakes()
let ipc
let log

beforeEach(() => {
  ipc = installKeys()
  log = captureConsole()
})
afterEach(() => ipc.uninstall())

const run = (overrides = {}) =>
  generatePerplexity({
    model: 'sonar',
    prompt: 'Why is the sky blue?',
    context: '',
    endpoint: { baseURL: cloud.fakes.urls.perplexity },
    ...overrides,
  })
const requests = () => cloud.fakes.requests('perplexity')

describe('Perplexity generate', () => {
  it('sends temperature 0 and the bearer key once, and appends the cited sources byte for byte', async () => {
    cloud.fakes.reply('perplexity', { text: 'Rayleigh scattering.', citations: ['https://a.example/one', 'https://b.example/two'] })
    const result = await run()
    const [req] = requests()
    expect(req.path).toBe('/chat/completions')
    expect(req.json).toEqual({ model: 'sonar', temperature: 0, messages: [{ role: 'user', content: 'Why is the sky blue?' }] })
    expect(headerValues(req, 'authorization')).toEqual([`Bearer ${KEY}`])
    expect(result.text).toBe(
      'Rayleigh scattering.\n\n<sources>\nSources found: 2\n' +
        '[1] \n    URL: https://a.example/one\n    \n\n' +
        '[2] \n    URL: https://b.example/two\n    \n' +
        '</sources>',
    )
    expect(Object.keys(result.details)).toEqual(['provider', 'model', 'duration', 'sourcesCount', 'sources', 'timestamp'])
    expect(result.details.sourcesCount).toBe(2)
    expect(result.details.sources).toEqual([
      { sourceType: 'url', id: expect.any(String), url: 'https://a.example/one' },
      { sourceType: 'url', id: expect.any(String), url: 'https://b.example/two' },
    ])
    expect(Math.abs(result.details.timestamp - Date.now())).toBeLessThan(5000)
    expect(result.thinking.split('\n').slice(3, 5)).toEqual([`Duration: ${Math.round(result.details.duration)}ms`, 'Sources: 2'])
    expect(log.texts()).toEqual(['PerplexityInterface generate called:', 'response'])
  })

  it('returns an answer without citations unchanged', async () => {
    cloud.fakes.reply('perplexity', { text: 'Plain.' })
    const result = await run()
    expect(result.text).toBe('Plain.')
    expect(result.details).toMatchObject({ sourcesCount: 0, sources: [] })
    expect(result.thinking).toContain('\nSources: 0\n')
  })

  it('logs the whole result without headers or key', async () => {
    cloud.fakes.reply('perplexity', { text: 'Logged.' })
    await run()
    const logged = log.lines.find(([, first]) => first === 'response')[2]
    expect(logged.text).toBe('Logged.')
    expect(logged.response.headers).toBeUndefined()
    expect(logged.request.body).toMatchObject({ model: 'sonar' })
    expect(consoleDump(log)).not.toContain(KEY)
  })

  it.each([
    ['an empty key', { perplexity_api_key: '' }, 'sonar', 'Perplexity Error: Perplexity API key not found. Please add your API key in Settings.'],
    ['no model', KEYS, '', 'Perplexity Error: No model selected. Please select a model first.'],
  ])('fails on %s behind the prefix and sends nothing', async (_, keys, model, message) => {
    ipc.uninstall()
    ipc = installKeys(keys)
    await expect(run({ model })).rejects.toThrow(new Error(message))
    expect(cloud.fakes.records).toHaveLength(0)
    expect(log.texts()).toEqual(['PerplexityInterface generate called:', 'Error in Perplexity generate:'])
  })

  it('prefixes a failed key read with the command text', async () => {
    ipc.uninstall()
    globalThis.window ??= {}
    const { installFakeIpc } = await import('../../test/ipc.js')
    ipc = installFakeIpc({ get_setting: () => Promise.reject('Failed to get setting: database is locked') })
    await expect(run()).rejects.toThrow(new Error('Perplexity Error: Failed to get setting: database is locked'))
  })

  it('retries a rate limit and masks an echoed key in the final text', async () => {
    cloud.fakes.reply('perplexity', { status: 429, retryAfter: 0 }, { status: 401, echoKey: true })
    const err = await run().catch((e) => e)
    expect(requests()).toHaveLength(2)
    expect(err.message).toBe("Perplexity Error: Failed after 2 attempts with non-retryable error: 'Incorrect API key provided: ***.'")
    expect(consoleDump(log)).not.toContain(KEY)
  })
})
