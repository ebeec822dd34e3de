// The page-wide Ollama service: one set of state for the app shell's banner
// and every Ollama connector, filled through the backend's Ollama commands.
// Call `useOllama` from a component's set-up; the state outlives it.
import { ref } from 'vue'
import { invoke } from '../../startup/ipc.js'
import { failureText } from '../../utils/failureText.js'
import { DEFAULT_OLLAMA_ADDRESS, MIRROR_KEY } from './ollamaSettings.js'
import { createOllamaPolling } from './useOllamaPolling.js'
import { NOT_AVAILABLE_FOR_GENERATION, NOT_RUNNING_MESSAGE, namesLostServer } from './useOllamaMessages.js'

const isOllamaAvailable = ref(false)
const isInitialized = ref(false)
const availableModels = ref([])
const initializationError = ref(null)
const isCheckInProgress = ref(false)

const polling = createOllamaPolling({
  idle: () => isOllamaAvailable.value || isCheckInProgress.value,
  check: () => checkOllamaStatus(),
})

// Read anew for every call: the settings page may change it at any time.
export function getOllamaAddress() {
  try {
    const mirror = JSON.parse(localStorage.getItem(MIRROR_KEY) ?? '{}')
    return mirror.ollamaAddress || DEFAULT_OLLAMA_ADDRESS
  } catch (err) {
    console.error('Error reading Ollama address:', err)
    return DEFAULT_OLLAMA_ADDRESS
  }
}

// Only one check_ollama in flight: a second caller gets the current answer.
async function checkOllamaStatus() {
  if (isCheckInProgress.value) {
    console.log('Status check already in progress')
    return isOllamaAvailable.value
  }
  isCheckInProgress.value = true
  console.log('Checking Ollama status...')
  try {
    const address = getOllamaAddress()
    console.log('Using Ollama address:', address)
    const reply = await invoke('check_ollama', { address })
    console.log('Ollama status response:', reply)
    isOllamaAvailable.value = reply === 'available'
    if (isOllamaAvailable.value) {
      console.log('Ollama is available')
      initializationError.value = null
      await refreshModels()
    } else {
      console.log('Ollama is not available')
      initializationError.value = NOT_RUNNING_MESSAGE
    }
    return isOllamaAvailable.value
  } catch (err) {
    console.error('Failed to check Ollama status:', err)
    isOllamaAvailable.value = false
    initializationError.value = failureText(err)
    return false
  } finally {
    isCheckInProgress.value = false
  }
}

async function refreshModels() {
  console.log('Refreshing Ollama models...')
  if (!isOllamaAvailable.value && !(await checkOllamaStatus())) {
    console.log('Ollama not available, skipping model refresh')
    return []
  }
  try {
    const address = getOllamaAddress()
    console.log('Fetching models from:', address)
    const reply = await invoke('list_ollama_models', { address })
    console.log('Received models:', reply)
    const models = reply.map((entry) => ({ name: entry.name }))
    availableModels.value = models
    window.dispatchEvent(new CustomEvent('ollamaModelsUpdated', { detail: { models } }))
    return models
  } catch (err) {
    console.error('Failed to refresh Ollama models:', err)
    const text = failureText(err)
    initializationError.value = text
    availableModels.value = []
    if (namesLostServer(text)) isOllamaAvailable.value = false
    return []
  }
}

async function generateText(model, prompt) {
  console.log('Generating text with Ollama...', { model, prompt })
  if (!isOllamaAvailable.value && !(await checkOllamaStatus())) {
    throw new Error(NOT_AVAILABLE_FOR_GENERATION)
  }
  try {
    const address = getOllamaAddress()
    console.log('Using Ollama address for generation:', address)
    const reply = await invoke('generate_ollama_text', { address, model, prompt })
    console.log('Ollama response:', reply)
    return { text: reply.text, details: reply.details }
  } catch (err) {
    console.error('Failed to generate text with Ollama:', err)
    const text = failureText(err)
    if (namesLostServer(text)) isOllamaAvailable.value = false
    throw new Error(text)
  }
}

async function initialize() {
  console.log('Initializing global Ollama state...')
  if (isInitialized.value && isOllamaAvailable.value) {
    console.log('Ollama already initialized and available')
    return true
  }
  try {
    if (await checkOllamaStatus()) {
      console.log('Ollama is available, refreshing models...')
      await refreshModels()
    } else {
      console.log('Ollama is not available, starting periodic checks')
      polling.start()
    }
    isInitialized.value = true
    return isOllamaAvailable.value
  } catch (err) {
    console.error('Failed to initialize Ollama:', err)
    initializationError.value = failureText(err)
    isInitialized.value = true
    polling.start()
    return false
  }
}

export function startOllamaPolling() {
  polling.start()
}

export function stopOllamaPolling() {
  polling.stop()
}

export function useOllama() {
  startOllamaPolling()
  return {
    isOllamaAvailable,
    isInitialized,
    availableModels,
    initializationError,
    initialize,
    refreshModels,
    generateText,
    checkOllamaStatus,
  }
}

// Page start. The editor asks for fresh model lists when it loads a session
// with Ollama nodes; answering it keeps the pickers current.
window.addEventListener('unload', stopOllamaPolling)
window.addEventListener('refreshOllamaModels', () => {
  refreshModels()
})
initialize().catch((err) => {
  // Page start only records the failure; isInitialized is left to initialize.
  console.error('Failed to initialize Ollama:', err)
  initializationError.value = failureText(err)
  polling.start()
})
