// @vitest-environment node
// The OpenAI connector's generate against a local stand-in of the service:
// what goes on the wire, what the node gets back, what the console shows.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { captureConsole } from '../../test/console.js'
import { consoleDump, headerValues, installKeys, KEYS, useCloudFakes, VERIFICATION_MESSAGE } from '../../test/cloud.js'
import { generateOpenAI } from './openaiGenerate.js'
import { VERIFICATION_TEXT } from './verification.js'

const KEY = KEYS.openai_api_key
const cloud = useCloudFakes()
let ipc
let log
let showVerification

beforeEach(() => {
  ipc = installKeys()
  log = captureConsole()
  showVerification = vi.fn()
})
afterEach(() => ipc.uninstall())

function run(overrides = {}) {
  return generateOpenAI({
    model: 'gpt-4o',
    size: '1024x1024',
    prompt: 'Name a colour.',
    context: 'Context Source 1:\nsky\n\nCurrent prompt:\n',
    isImage: false,
    endpoint: { baseURL: cloud.fakes.urls.openai },
    showVerification,
    ...overrides,
  })
}

const image = (model, size = '1024x1024') => ({ model, size, isImage: true, prompt: 'A cat.', context: '' })
const requests = () => cloud.fakes.requests('openai')
const thinkingOf = (result) => result.thinking.split('\n')

describe('text', () => {
  it('asks the chat endpoint with the fixed settings and the context before the prompt', async () => {
    cloud.fakes.reply('openai', { text: 'Blue.' })
    const result = await run()
    const [req] = requests()
    expect(requests()).toHaveLength(1)
    expect(req.path).toBe('/v1/chat/completions')
    expect(req.json).toEqual({
      model: 'gpt-4o',
      max_tokens: 1000,
      temperature: 0.7,
      messages: [{ role: 'user', content: 'Context Source 1:\nsky\n\nCurrent prompt:\nName a colour.' }],
    })
    expect(headerValues(req, 'authorization')).toEqual([`Bearer ${KEY}`])
    expect(result.text).toBe('Blue.')
    expect(result.isImage).toBe(false)
    expect(Object.keys(result.details)).toEqual(['provider', 'model', 'duration', 'promptTokens', 'completionTokens', 'totalTokens'])
    expect(result.details).toMatchObject({ provider: 'openai', model: 'gpt-4o', promptTokens: 12, completionTokens: 34, totalTokens: 46 })
    expect(result.details.duration).toBeGreaterThan(0)
    expect(thinkingOf(result)).toEqual([
      '<think>',
      'Model: gpt-4o',
      'Provider: OpenAI',
      `Duration: ${Math.round(result.details.duration)}ms`,
      'Prompt Tokens: 12',
      'Completion Tokens: 34',
      'Total Tokens: 46',
      '</think>',
    ])
    expect(log.texts()).toEqual(['OpenAIInterface generate called:', 'Generating text with model:'])
    expect(log.lines[0][2]).toEqual({ model: 'gpt-4o', promptLength: 14 })
  })

  it.each([
    ['no counts', null],
    ['zero counts', { prompt: 0, completion: 0, total: 0 }],
  ])('shows N/A for each token count with %s', async (_, usage) => {
    cloud.fakes.reply('openai', { text: 'x', usage })
    const lines = thinkingOf(await run())
    expect(lines.slice(4, 7)).toEqual(['Prompt Tokens: N/A', 'Completion Tokens: N/A', 'Total Tokens: N/A'])
  })

  it('retries a rate limit as the service says and then fails with the prefix once', async () => {
    cloud.fakes.reply('openai', ...Array(3).fill({ status: 429, retryAfter: 0 }))
    await expect(run()).rejects.toThrow(/^OpenAI Error: Failed after 3 attempts\. Last error: Too Many Requests$/)
    expect(requests()).toHaveLength(3)
    expect(log.texts()).toContain('Error in OpenAI generate:')
  })

  it('answers after a server error that a retry gets past', async () => {
    cloud.fakes.reply('openai', { status: 500, retryAfterMs: 5 }, { text: 'Second time.' })
    expect((await run()).text).toBe('Second time.')
    expect(requests()).toHaveLength(2)
  })

  it.each([
    ['a refused key', { status: 401, message: 'Invalid authentication' }, 'OpenAI Error: Invalid authentication'],
    ['an answer that is not JSON', { nonJson: true }, 'OpenAI Error: Invalid JSON response'],
  ])('fails at once on %s with the service text behind the prefix', async (_, answer, message) => {
    cloud.fakes.reply('openai', answer)
    await expect(run()).rejects.toThrow(new Error(message))
    expect(requests()).toHaveLength(1)
  })

  it('masks a key the service echoes, in the answer and on the console', async () => {
    cloud.fakes.reply('openai', { status: 401, echoKey: true })
    const err = await run().catch((e) => e)
    expect(err.message).toBe('OpenAI Error: Incorrect API key provided: ***.')
    expect(consoleDump(log)).not.toContain(KEY)
    expect(consoleDump(log)).toContain('Incorrect API key provided: ***.')
  })
})

describe('checks before a request', () => {
  it.each([
    ['no key', { openai_api_key: '' }, 'gpt-4o', 'OpenAI API key not found. Please add your API key in Settings.'],
    ['no model', KEYS, '', 'No model selected. Please select a model first.'],
  ])('fails with %s unprefixed and sends nothing', async (_, keys, model, message) => {
    ipc.uninstall()
    ipc = installKeys(keys)
    await expect(run({ model })).rejects.toThrow(new Error(message))
    expect(cloud.fakes.records).toHaveLength(0)
  })
})

describe('images', () => {
  it.each([
    ['gpt-image-1', '1024x1536', undefined],
    ['dall-e-3', '1792x1024', 'b64_json'],
  ])('%s asks the AI SDK once and answers a PNG data URL', async (model, size, responseFormat) => {
    cloud.fakes.reply('openai', { image: 'iVBORw0K' })
    const result = await run(image(model, size))
    const [req] = requests()
    expect(req.path).toBe('/v1/images/generations')
    expect(req.json).toEqual({ model, prompt: 'A cat.', n: 1, size, ...(responseFormat ? { response_format: responseFormat } : {}) })
    expect(result.text).toBe('Generated Image:\ndata:image/png;base64,iVBORw0K')
    expect(result.isImage).toBe(true)
    expect(Object.keys(result.details)).toEqual(['provider', 'model', 'duration', 'size'])
    expect(result.details).toMatchObject({ provider: 'openai', model, size })
    expect(thinkingOf(result).slice(3)).toEqual([`Duration: ${Math.round(result.details.duration)}ms`, `Image Size: ${size}`, '</think>'])
    expect(log.texts()).toEqual([
      'OpenAIInterface generate called:',
      `Generating image with ${model} at size ${size}`,
      `Attempting to use ${model} for image generation`,
    ])
  })

  it('opens the verification dialog once for an unverified gpt-image-1 and tries no more', async () => {
    cloud.fakes.reply('openai', { verification: true })
    await expect(run(image('gpt-image-1'))).rejects.toThrow(new Error(`OpenAI Error: ${VERIFICATION_TEXT}`))
    expect(requests()).toHaveLength(1)
    expect(showVerification).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['dall-e-3', 'b64_json'],
    ['gpt-image-1', undefined],
  ])('%s tries the client library after a first failure, response_format only where accepted', async (model, responseFormat) => {
    cloud.fakes.reply('openai', { status: 400, message: 'Bad size' }, { image: 'QUJD' })
    const result = await run(image(model))
    const [first, second] = requests()
    expect(requests()).toHaveLength(2)
    expect(headerValues(first, 'x-stainless-lang')).toEqual([])
    expect(headerValues(second, 'x-stainless-lang')).toEqual(['js'])
    expect(headerValues(second, 'authorization')).toEqual([`Bearer ${KEY}`])
    expect(second.json).toEqual({ model, prompt: 'A cat.', n: 1, size: '1024x1024', ...(responseFormat ? { response_format: responseFormat } : {}) })
    expect(result.text).toBe('Generated Image:\ndata:image/png;base64,QUJD')
    expect(result.details.model).toBe(model)
    expect(log.texts()).toEqual([
      'OpenAIInterface generate called:',
      `Generating image with ${model} at size 1024x1024`,
      `Attempting to use ${model} for image generation`,
      `Error with ${model}:`,
      'Trying direct API...',
      `Using direct OpenAI API for ${model}`,
    ])
  })

  it('opens the dialog when the second try is refused for an unverified organisation', async () => {
    cloud.fakes.reply('openai', { status: 400, message: 'Bad request' }, { verification: true })
    await expect(run(image('dall-e-3'))).rejects.toThrow(new Error(`OpenAI Error: ${VERIFICATION_TEXT}`))
    expect(showVerification).toHaveBeenCalledTimes(1)
  })

  it('fails with the second try message when both tries fail', async () => {
    cloud.fakes.reply('openai', { status: 400, message: 'First refusal' }, { status: 400, echoKey: true })
    const err = await run(image('dall-e-3')).catch((e) => e)
    expect(err.message).toBe('OpenAI Error: 400 Incorrect API key provided: ***.')
    expect(showVerification).not.toHaveBeenCalled()
    expect(log.texts().slice(-3)).toEqual(['Error generating image:', 'Error response:', 'Error in OpenAI generate:'])
    expect(consoleDump(log)).not.toContain(KEY)
  })

  it('keeps the refusal text of the stand-in the dialog is keyed on', () => {
    expect(VERIFICATION_MESSAGE).toContain('Your organization must be verified')
  })
})
