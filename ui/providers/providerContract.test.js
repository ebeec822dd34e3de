import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent } from 'vue'
import {
  buildRequestText,
  checkCloudRequest,
  createProviderResult,
  readApiKey,
} from './providerContract.js'
import { connectorFor } from './providerComponents.js'
import { installFakeIpc } from '../test/ipc.js'

let ipc
afterEach(() => ipc?.uninstall())

describe('request text and result', () => {
  it('puts the context directly in front of the prompt, and sends the prompt alone without one', () => {
    expect(buildRequestText('Summarise.', '')).toBe('Summarise.')
    expect(buildRequestText('Summarise.')).toBe('Summarise.')
    expect(buildRequestText('Summarise.', 'Context Source 1:\nabc\n\nCurrent prompt:\n')).toBe(
      'Context Source 1:\nabc\n\nCurrent prompt:\nSummarise.',
    )
  })

  it('builds a ProviderResult whose thinking summary opens and closes the block', () => {
    const result = createProviderResult({
      providerId: 'gemini',
      model: 'gemini-2.0-flash',
      text: 'hi',
      details: { finishReason: 'STOP' },
      thinkingLines: ['Tokens: 3'],
    })
    expect(result).toEqual({
      text: 'hi',
      isImage: false,
      details: { provider: 'gemini', model: 'gemini-2.0-flash', finishReason: 'STOP' },
      thinking: '<think>\nModel: gemini-2.0-flash\nProvider: Google Gemini\nTokens: 3\n</think>',
    })
  })
})

describe('checks before a request', () => {
  it.each([
    ['openai', null, 'OpenAI API key not found. Please add your API key in Settings.'],
    ['anthropic', '', 'Anthropic API key not found. Please add your API key in Settings.'],
    ['gemini', null, 'Google Gemini API key not found. Please add your API key in Settings.'],
    ['perplexity', '', 'Perplexity API key not found. Please add your API key in Settings.'],
  ])('%s without a key fails before the model is tested', async (provider, stored, message) => {
    ipc = installFakeIpc({ get_setting: () => stored })
    await expect(checkCloudRequest(provider, '')).rejects.toThrow(message)
    expect(ipc.callsOf('get_setting')[0].args).toEqual({ key: `${provider}_api_key` })
  })

  it('fails on a missing model once the key is there, and reads the key anew on every call', async () => {
    ipc = installFakeIpc({ get_setting: () => 'sk-1' })
    await expect(checkCloudRequest('openai', '')).rejects.toThrow('No model selected. Please select a model first.')
    await expect(checkCloudRequest('openai', 'gpt-4o')).resolves.toBe('sk-1')
    expect(ipc.callsOf('get_setting')).toHaveLength(2)
  })

  it('turns a refused key read into an error carrying the command text', async () => {
    ipc = installFakeIpc({ get_setting: () => Promise.reject('Failed to get setting: locked') })
    await expect(readApiKey('openai')).rejects.toThrow('Failed to get setting: locked')
  })
})

describe('connector lookup', () => {
  it('maps the five provider ids to their files and shows nothing for others or missing files', () => {
    const Fake = defineComponent({ render: () => null })
    const components = { './openai/OpenAIInterface.vue': Fake }
    expect(connectorFor('openai', components)).toBe(Fake)
    for (const id of ['ollama', 'deepseek', '', 'constructor', undefined]) {
      expect(connectorFor(id, components)).toBeNull()
    }
  })
})
