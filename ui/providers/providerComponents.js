// Which connector component a prompt node shows for its provider. A connector
// joins by adding its file under the name listed here: only files that exist
// are picked up, so a provider whose connector is not built yet shows none.
const found = import.meta.glob('./*/*Interface.vue', { eager: true, import: 'default' })

export const CONNECTOR_FILES = Object.freeze({
  ollama: './ollama/OllamaInterface.vue',
  openai: './openai/OpenAIInterface.vue',
  anthropic: './anthropic/AnthropicInterface.vue',
  gemini: './gemini/GeminiInterface.vue',
  perplexity: './perplexity/PerplexityInterface.vue',
})

export function connectorFor(providerId, components = found) {
  const file = Object.hasOwn(CONNECTOR_FILES, providerId) ? CONNECTOR_FILES[providerId] : null
  return (file && components[file]) || null
}
