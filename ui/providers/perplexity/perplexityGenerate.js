// `generate` of the Perplexity connector: one chat call; the cited addresses
// follow the answer as a sources block. Every failure, the checks included,
// carries the "Perplexity Error: " prefix.
import { buildRequestText, checkCloudRequest, createProviderResult } from '../providerContract.js'
import { durationLine, elapsedSince } from '../cloudResult.js'
import { loggableError, maskSecret, redactForLog } from '../secretMask.js'
import { PERPLEXITY_ENDPOINT, requestText } from './perplexityRequests.js'
import { sourcesBlock, sourcesOf } from './perplexitySources.js'

const messageOf = (err) => (err instanceof Error ? err.message : String(err))

// The SDK's result keeps most of its fields behind getters; this is what the
// console is shown of it, headers left out.
function loggableResult(result, apiKey) {
  const { text, content, sources, finishReason, usage, totalUsage, warnings, request, response, providerMetadata } = result
  return redactForLog({ text, content, sources, finishReason, usage, totalUsage, warnings, request, response, providerMetadata }, apiKey)
}

export async function generatePerplexity({ model, prompt, context = '', endpoint = PERPLEXITY_ENDPOINT }) {
  console.log('PerplexityInterface generate called:', { model, promptLength: prompt.length })
  let apiKey
  try {
    apiKey = await checkCloudRequest('perplexity', model)
    const start = performance.now()
    const result = await requestText({ apiKey, model, text: buildRequestText(prompt, context), endpoint })
    const duration = elapsedSince(start)
    console.log('response', loggableResult(result, apiKey))
    const sources = sourcesOf(result)
    return createProviderResult({
      providerId: 'perplexity',
      model,
      text: result.text + sourcesBlock(sources),
      details: { duration, sourcesCount: sources.length, sources, timestamp: Date.now() },
      thinkingLines: [durationLine(duration), `Sources: ${sources.length}`],
    })
  } catch (err) {
    console.error('Error in Perplexity generate:', loggableError(err, apiKey))
    throw new Error(`Perplexity Error: ${maskSecret(messageOf(err), apiKey)}`)
  }
}
