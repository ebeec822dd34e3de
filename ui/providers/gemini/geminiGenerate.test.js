// @vitest-environment node
// The Gemini connector's generate against a local stand-in of the service.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { captureConsole } from '../../test/console.js'
import { consoleDump, headerValues, installKeys, KEYS, PNG_BASE64, useCloudFakes } from '../../test/cloud.js'
import { generateGemini } from './geminiGenerate.js'

const KEY = KEYS.gemini_api_key
const cloud = useCloudFakes()
let ipc
let log

beforeEach(() => {
  ipc = installKeys()
  log = captureConsole()
})
afterEach(() => ipc.uninstall())

const run = (overrides = {}) =>
  generateGemini({
    model: 'gemini-2.0-flash',
    responseType: 'text',
    prompt: 'Write a haiku.',
    context: '',
    endpoint: { baseURL: cloud.fakes.urls.gemini },
    ...overrides,
  })
const requests = () => cloud.fakes.requests('gemini')
const TEXT_BODY = {
  contents: [{ role: 'user', parts: [{ text: 'Write a haiku.' }] }],
  generationConfig: {},
  safetySettings: [],
}

describe('Gemini text', () => {
  it('posts generateContent under v1beta with no temperature and the key header once', async () => {
    cloud.fakes.reply('gemini', { text: 'Autumn moon' })
    const result = await run()
    const [req] = requests()
    expect(req.path).toBe('/v1beta/models/gemini-2.0-flash:generateContent')
    expect(req.json).toEqual(TEXT_BODY)
    expect(headerValues(req, 'x-goog-api-key')).toEqual([KEY])
    expect(headerValues(req, 'x-goog-api-client')).toHaveLength(1)
    expect(result).toMatchObject({ text: 'Autumn moon', isImage: false })
    expect(Object.keys(result.details)).toEqual(['provider', 'model', 'duration'])
    expect(result.thinking.split('\n').slice(1)).toEqual([
      'Model: gemini-2.0-flash',
      'Provider: Google Gemini',
      `Duration: ${Math.round(result.details.duration)}ms`,
      '</think>',
    ])
    expect(log.texts()).toEqual(['GeminiInterface generate called:'])
    expect(log.lines[0][2]).toEqual({ model: 'gemini-2.0-flash', promptLength: 14, responseType: 'text' })
  })

  it('sends text for a model without images even when image was asked for', async () => {
    cloud.fakes.reply('gemini', { text: 'plain' })
    const result = await run({ model: 'gemini-1.5-pro', responseType: 'image' })
    expect(requests()[0].json).toEqual(TEXT_BODY)
    expect(result.isImage).toBe(false)
  })

  it('makes one attempt and fails with the library text behind the prefix, the key masked', async () => {
    cloud.fakes.reply('gemini', { status: 500, echoKey: true })
    const err = await run().catch((e) => e)
    expect(requests()).toHaveLength(1)
    expect(err.message).toMatch(/^Gemini Error: \[GoogleGenerativeAI Error\]: Error fetching from .*\[500 Internal Server Error\] Incorrect API key provided: \*\*\*\.$/)
    expect(consoleDump(log)).not.toContain(KEY)
    expect(log.texts()).toEqual(['GeminiInterface generate called:', 'Error in Gemini generate:'])
  })

  it.each([
    ['no key', { gemini_api_key: null }, 'gemini-2.0-flash', 'Google Gemini API key not found. Please add your API key in Settings.'],
    ['no model', KEYS, '', 'No model selected. Please select a model first.'],
  ])('fails on %s without a prefix', async (_, keys, model, message) => {
    ipc.uninstall()
    ipc = installKeys(keys)
    await expect(run({ model })).rejects.toThrow(new Error(message))
    expect(cloud.fakes.records).toHaveLength(0)
  })
})

describe('Gemini image', () => {
  it('asks in the accepted form and labels the image with its own type', async () => {
    cloud.fakes.reply('gemini', { image: PNG_BASE64, mimeType: 'image/jpeg' })
    const result = await run({ responseType: 'image' })
    expect(requests()[0].json).toEqual({
      contents: [{ role: 'user', parts: [{ text: 'Write a haiku.' }] }],
      generationConfig: { temperature: 0.7, responseModalities: ['TEXT', 'IMAGE'] },
      safetySettings: [],
    })
    expect(result.text).toBe(`Generated Image:\ndata:image/jpeg;base64,${PNG_BASE64}`)
    expect(result.isImage).toBe(true)
    expect(Object.keys(result.details)).toEqual(['provider', 'model', 'duration', 'size'])
    expect(result.details.size).toBe('1024x1024')
    expect(result.thinking.split('\n').slice(3, 5)).toEqual([`Duration: ${Math.round(result.details.duration)}ms`, 'Image Size: 1024x1024'])
    expect(log.texts()).toEqual(['GeminiInterface generate called:', 'Generating image with Gemini'])
  })

  it('fails when the answer holds no image part', async () => {
    cloud.fakes.reply('gemini', { text: 'I cannot draw.' })
    await expect(run({ responseType: 'image' })).rejects.toThrow(new Error('Gemini Error: No image was generated'))
  })
})
