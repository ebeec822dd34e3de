// Stand-in for the page-wide Ollama state: one check through the backend,
// nothing more. It offers the three fields the app shell binds to.
import { ref } from 'vue'

const DEFAULT_ADDRESS = 'http://localhost:11434'
const isOllamaAvailable = ref(false)
const isInitialized = ref(false)
let pending = null

function ollamaAddress() {
  try {
    const mirror = JSON.parse(localStorage.getItem('settings') || '{}')
    return mirror.ollamaAddress || DEFAULT_ADDRESS
  } catch {
    return DEFAULT_ADDRESS
  }
}

async function check() {
  try {
    const reply = await window.__DESKTOP_INTERNALS__.invoke('check_ollama', {
      address: ollamaAddress(),
    })
    isOllamaAvailable.value = reply === 'available'
  } catch (err) {
    console.error('Failed to check Ollama status:', err)
    isOllamaAvailable.value = false
  }
  return isOllamaAvailable.value
}

async function initialize() {
  // One check at a time; a caller arriving mid-check shares its answer.
  pending ??= check().finally(() => {
    pending = null
  })
  const available = await pending
  isInitialized.value = true
  return available
}

export function useOllama() {
  return { initialize, isOllamaAvailable, isInitialized }
}
