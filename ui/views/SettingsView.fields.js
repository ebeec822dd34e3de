// The settings the page reads and saves, in that order. `label` null: kept
// unseen and saved back unchanged.
export const APP_VERSION = '1.0.0'

export const API_KEY_FIELDS = [
  {
    key: 'openai_api_key',
    label: 'OpenAI API Key',
    placeholder: 'sk-...',
    url: 'https://platform.openai.com/api-keys',
  },
  {
    key: 'anthropic_api_key',
    label: 'Anthropic API Key',
    placeholder: 'sk-ant-...',
    url: 'https://console.anthropic.com/settings/keys',
  },
  {
    key: 'perplexity_api_key',
    label: 'Perplexity API Key',
    placeholder: 'pplx-...',
    url: 'https://www.perplexity.ai/settings/api',
  },
  {
    key: 'gemini_api_key',
    label: 'Google Gemini API Key',
    placeholder: 'AIza...',
    url: 'https://aistudio.google.com/app/apikey',
  },
]

export const SETTING_KEYS = [
  ...API_KEY_FIELDS.map((f) => f.key),
  'mistral_api_key',
  'ollama_address',
]

export const isApiKey = (key) => key.endsWith('_api_key')
