// A holder of the provider catalogue. Each call makes a new holder starting
// from the built-in catalogue; only `loadConfig` gives it the stored copy in
// "llm-provider-config", for that holder alone.
import { ref } from 'vue'
import { defaultProviderConfig, IMAGE_MODELS } from './providerCatalogue.js'

export { defaultProviderConfig }

const STORAGE_KEY = 'llm-provider-config'

// Built-in ids keep their order, a stored entry replaces a built-in one whole,
// stored ids that are not built in follow in stored order.
export function mergeWithDefaults(saved) {
  const providers = new Map(Object.entries(defaultProviderConfig.providers))
  for (const [id, stored] of Object.entries(saved.providers ?? {})) providers.set(id, stored)
  return { providers: Object.fromEntries(providers) }
}

export function useProviderConfig() {
  console.log('Initializing useProviderConfig')
  console.log('Default config loaded:', defaultProviderConfig)

  const config = ref(defaultProviderConfig)
  const isLoading = ref(true)

  function saveConfig() {
    console.log('Saving config to localStorage:', config.value)
    if (!config.value) {
      console.warn('Attempting to save null config, using default instead')
      config.value = defaultProviderConfig
    }
    try {
      localStorage.setItem(STORAGE_KEY, JSON.stringify(config.value))
      console.log('Config saved successfully')
    } catch (err) {
      console.error('Error saving provider config:', err)
    }
  }

  async function loadConfig() {
    try {
      console.log('loadConfig started, current config:', config.value)
      console.log('Attempting to load config from localStorage')
      const text = localStorage.getItem(STORAGE_KEY)
      if (text) {
        console.log('Found saved config in localStorage')
        const saved = JSON.parse(text)
        console.log('Parsed saved config:', saved)
        config.value = mergeWithDefaults(saved)
        console.log('Merged config:', config.value)
      } else {
        console.log('No saved config found, using default')
        config.value = defaultProviderConfig
        saveConfig()
      }
    } catch (err) {
      console.error('Error loading provider config:', err)
      console.error('Falling back to default config')
      config.value = defaultProviderConfig
    }
  }

  function getEnabledProviders() {
    console.log('Getting enabled providers')
    if (!config.value?.providers) {
      console.log('No config available')
      return []
    }
    const list = Object.entries(config.value.providers)
      .filter(([id, entry]) => entry.enabled === true || id === 'ollama')
      .map(([id, entry]) => ({ id, ...entry }))
    console.log('Enabled providers:', list)
    return list
  }

  function getEnabledModels(id) {
    const entry = config.value?.providers?.[id]
    if (!entry) return []
    return entry.models.filter((m) => m.enabled === true).map((m) => ({ name: m.name }))
  }

  function isImageModel(model) {
    return IMAGE_MODELS.includes(model)
  }

  function setLoading(value) {
    isLoading.value = value
    console.log('Setting loading state to:', value)
  }

  return { config, isLoading, loadConfig, saveConfig, getEnabledProviders, getEnabledModels, isImageModel, setLoading }
}
