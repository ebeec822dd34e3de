// What every connector component shares: its inputs and event, the result
// record its `generate` resolves with, the request text, and the checks made
// before any request. Connectors build on these; the prompt node relies on
// nothing else.
import { invoke } from '../startup/ipc.js'

// Spread into a connector's defineProps / defineEmits.
export const connectorProps = {
  modelValue: { type: String, required: true },
  isExecuting: { type: Boolean, required: true },
}
export const connectorEmits = ['update:modelValue']

export const PROVIDER_DISPLAY_NAMES = Object.freeze({
  ollama: 'Ollama',
  openai: 'OpenAI',
  anthropic: 'Anthropic',
  gemini: 'Google Gemini',
  perplexity: 'Perplexity',
})

export const API_KEY_SETTINGS = Object.freeze({
  openai: 'openai_api_key',
  anthropic: 'anthropic_api_key',
  gemini: 'gemini_api_key',
  perplexity: 'perplexity_api_key',
})

export const NO_MODEL_MESSAGE = 'No model selected. Please select a model first.'

export function apiKeyNotFoundMessage(providerId) {
  return `${PROVIDER_DISPLAY_NAMES[providerId]} API key not found. Please add your API key in Settings.`
}

// The one user input of every request: context, then prompt, nothing between
// (a non-empty context already ends with "Current prompt:" and a line feed).
export function buildRequestText(prompt, context = '') {
  return `${context ?? ''}${prompt}`
}

// `thinkingLines` are the connector's own lines after Model and Provider.
export function createProviderResult({ providerId, model, text, isImage = false, details = {}, thinkingLines = [] }) {
  return {
    text,
    isImage,
    details: { provider: providerId, model, ...details },
    thinking: buildThinking(providerId, model, thinkingLines),
  }
}

export function buildThinking(providerId, model, lines = []) {
  return ['<think>', `Model: ${model}`, `Provider: ${PROVIDER_DISPLAY_NAMES[providerId]}`, ...lines, '</think>'].join('\n')
}

export function requireModel(model) {
  if (!model) throw new Error(NO_MODEL_MESSAGE)
}

// Reads the key afresh on every call; it is returned, never kept or logged.
// A failed read fails with the command's own error text.
export async function readApiKey(providerId) {
  let value
  try {
    value = await invoke('get_setting', { key: API_KEY_SETTINGS[providerId] })
  } catch (err) {
    throw err instanceof Error ? err : new Error(String(err))
  }
  if (value == null || value === '') throw new Error(apiKeyNotFoundMessage(providerId))
  return value
}

// The cloud connectors' checks in their order: key first, then model.
export async function checkCloudRequest(providerId, model) {
  const apiKey = await readApiKey(providerId)
  requireModel(model)
  return apiKey
}
