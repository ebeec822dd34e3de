// The Perplexity connector's one request, through the AI SDK. `endpoint`
// ({ baseURL, fetch }) defaults to Perplexity's own service.
import { createPerplexity } from '@ai-sdk/perplexity'
import { generateText } from 'ai'

export const PERPLEXITY_ENDPOINT = Object.freeze({ baseURL: 'https://api.perplexity.ai' })

// The SDK no longer sends a temperature of its own; the service gets 0.
export function requestText({ apiKey, model, text, endpoint = PERPLEXITY_ENDPOINT }) {
  const perplexity = createPerplexity({ apiKey, baseURL: endpoint.baseURL, fetch: endpoint.fetch })
  return generateText({ model: perplexity(model), prompt: text, temperature: 0 })
}
