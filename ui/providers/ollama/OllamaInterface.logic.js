// What the Ollama connector shows and how it retries, apart from the
// component so each rule can be checked on its own.
export const ATTEMPTS = 3
export const RECONNECT_PERIOD_MS = 5000

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// Runs `step` up to three times, 1000 ms then 2000 ms apart; the last
// failure is passed on.
export async function withRetry(step) {
  for (let attempt = 0; ; attempt++) {
    try {
      return await step()
    } catch (err) {
      if (attempt === ATTEMPTS - 1) throw err
      const wait = 1000 * 2 ** attempt
      console.log(`Retry attempt ${attempt + 1} failed, waiting ${wait}ms before next attempt`)
      await sleep(wait)
    }
  }
}

export function pickerPlaceholder({ isInitialized, isAvailable, modelCount }) {
  if (!isInitialized) return 'Initializing...'
  if (!isAvailable) return 'Ollama not available'
  if (modelCount === 0) return 'No models available'
  return 'Select a model'
}

export function connectorStatus({ isExecuting, isInitialized, isAvailable, error }) {
  if (isExecuting) return { cls: 'executing', text: 'Executing prompt...' }
  if (!isInitialized) return { cls: 'loading', text: 'Initializing Ollama connection...' }
  if (error) return { cls: isAvailable ? 'error' : 'warning', text: `Error: ${error}` }
  if (isAvailable) return { cls: 'success', text: 'Ollama is connected and ready' }
  return { cls: 'warning', text: 'Ollama is not available. Please ensure it is running.' }
}

// The server reports durations in nanoseconds.
const ms = (ns) => `${ns / 1e6}ms`

export function thinkingLines(details) {
  return [
    `Total Duration: ${ms(details.total_duration)}`,
    `Load Duration: ${ms(details.load_duration)}`,
    `Prompt Tokens: ${details.prompt_eval_count}`,
    `Response Tokens: ${details.eval_count}`,
  ]
}
