// @vitest-environment node
// The Anthropic connector's generate against a local stand-in of the service.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { captureConsole } from '../../test/console.js'
import { consoleDump, headerValues, installKeys, KEYS, useCloudFakes } from '../../test/cloud.js'
import { generateAnthropic } from './anthropicGenerate.js'

const KEY = KEYS.anthropic_api_key
const cloud = useCloudFakes()
let ipc
let log

beforeEach(() => {
  ipc = installKeys()
  log = captureConsole()
})
afterEach(() => ipc.uninstall())

const run = (overrides = {}) =>
  generateAnthropic({
    model: 'claude-3-5-haiku-20241022',
    prompt: 'Say hi.',
    context: 'Context Source 1:\nhello\n\nCurrent prompt:\n',
    endpoint: { baseURL: cloud.fakes.urls.anthropic },
    ...overrides,
  })
const requests = () => cloud.fakes.requests('anthropic')

describe('Anthropic generate', () => {
  it('sends one messages call with the fixed settings and each header once', async () => {
    cloud.fakes.reply('anthropic', { text: 'Hi!' })
    const result = await run()
    const [req] = requests()
    expect(req.path).toBe('/v1/messages')
    expect(req.json).toEqual({
      model: 'claude-3-5-haiku-20241022',
      max_tokens: 1000,
      temperature: 0.7,
      messages: [{ role: 'user', content: [{ type: 'text', text: 'Context Source 1:\nhello\n\nCurrent prompt:\nSay hi.' }] }],
    })
    expect(headerValues(req, 'anthropic-dangerous-direct-browser-access')).toEqual(['true'])
    expect(headerValues(req, 'x-api-key')).toEqual([KEY])
    expect(headerValues(req, 'anthropic-version')).toEqual(['2023-06-01'])
    expect(result.text).toBe('Hi!')
    expect(Object.keys(result.details)).toEqual(['provider', 'model', 'duration', 'promptTokens', 'completionTokens', 'totalTokens'])
    expect(result.details).toMatchObject({ provider: 'anthropic', promptTokens: 12, completionTokens: 34, totalTokens: 46 })
    expect(result.thinking.split('\n')).toEqual([
      '<think>',
      'Model: claude-3-5-haiku-20241022',
      'Provider: Anthropic',
      `Duration: ${Math.round(result.details.duration)}ms`,
      'Prompt Tokens: 12',
      'Completion Tokens: 34',
      'Total Tokens: 46',
      '</think>',
    ])
    expect(log.texts()).toEqual(['AnthropicInterface generate called:'])
  })

  it('shows N/A for token counts of 0', async () => {
    cloud.fakes.reply('anthropic', { text: 'x', usage: null })
    expect((await run()).thinking).toContain('Prompt Tokens: N/A\nCompletion Tokens: N/A\nTotal Tokens: N/A')
  })

  it('retries an overloaded service twice, then fails with the prefix once', async () => {
    cloud.fakes.reply('anthropic', ...Array(3).fill({ status: 500, message: 'Overloaded', retryAfterMs: 5 }))
    await expect(run()).rejects.toThrow(/^Anthropic Error: Failed after 3 attempts\. Last error: Overloaded$/)
    expect(requests()).toHaveLength(3)
    for (const req of requests()) expect(headerValues(req, 'anthropic-dangerous-direct-browser-access')).toEqual(['true'])
    expect(log.texts()).toEqual(['AnthropicInterface generate called:', 'Error in Anthropic generate:'])
  })

  it('masks an echoed key and sends a refused key once', async () => {
    cloud.fakes.reply('anthropic', { status: 401, echoKey: true })
    await expect(run()).rejects.toThrow(new Error('Anthropic Error: Incorrect API key provided: ***.'))
    expect(requests()).toHaveLength(1)
    expect(consoleDump(log)).not.toContain(KEY)
  })

  it.each([
    ['an empty key', { anthropic_api_key: '' }, 'claude-3-5-haiku-20241022', 'Anthropic API key not found. Please add your API key in Settings.'],
    ['no model', KEYS, '', 'No model selected. Please select a model first.'],
  ])('fails on %s without a prefix and sends nothing', async (_, keys, model, message) => {
    ipc.uninstall()
    ipc = installKeys(keys)
    await expect(run({ model })).rejects.toThrow(new Error(message))
    expect(cloud.fakes.records).toHaveLength(0)
  })
})
