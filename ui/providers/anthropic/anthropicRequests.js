// The Anthropic connector's one request, through the AI SDK. `endpoint`
// ({ baseURL, fetch }) defaults to Anthropic's own service.
import { createAnthropic } from '@ai-sdk/anthropic'
import { generateText } from 'ai'

export const ANTHROPIC_ENDPOINT = Object.freeze({ baseURL: 'https://api.anthropic.com/v1' })

// Set on the provider and on the call; the SDK folds the two into one header
// as long as both spell it in lower case.
const BROWSER_ACCESS = Object.freeze({ 'anthropic-dangerous-direct-browser-access': 'true' })

export function requestText({ apiKey, model, text, endpoint = ANTHROPIC_ENDPOINT }) {
  const anthropic = createAnthropic({ apiKey, baseURL: endpoint.baseURL, fetch: endpoint.fetch, headers: { ...BROWSER_ACCESS } })
  return generateText({
    model: anthropic(model),
    prompt: text,
    maxOutputTokens: 1000,
    temperature: 0.7,
    headers: { ...BROWSER_ACCESS },
  })
}
