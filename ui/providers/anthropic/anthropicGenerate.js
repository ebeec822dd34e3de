// `generate` of the Anthropic connector: key, model, then one messages call.
import { buildRequestText, checkCloudRequest, createProviderResult } from '../providerContract.js'
import { durationLine, elapsedSince, tokenCounts, tokenLines } from '../cloudResult.js'
import { loggableError, maskSecret } from '../secretMask.js'
import { ANTHROPIC_ENDPOINT, requestText } from './anthropicRequests.js'

const messageOf = (err) => (err instanceof Error ? err.message : String(err))

export async function generateAnthropic({ model, prompt, context = '', endpoint = ANTHROPIC_ENDPOINT }) {
  console.log('AnthropicInterface generate called:', { model, promptLength: prompt.length })
  const apiKey = await checkCloudRequest('anthropic', model)
  try {
    const start = performance.now()
    const result = await requestText({ apiKey, model, text: buildRequestText(prompt, context), endpoint })
    const duration = elapsedSince(start)
    const counts = tokenCounts(result.usage)
    return createProviderResult({
      providerId: 'anthropic',
      model,
      text: result.text,
      details: { duration, ...counts },
      thinkingLines: [durationLine(duration), ...tokenLines(counts)],
    })
  } catch (err) {
    console.error('Error in Anthropic generate:', loggableError(err, apiKey))
    throw new Error(`Anthropic Error: ${maskSecret(messageOf(err), apiKey)}`)
  }
}
