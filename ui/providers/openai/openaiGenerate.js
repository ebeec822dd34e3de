// `generate` of the OpenAI connector: checks, then text through the chat
// endpoint or an image in up to two tries, with the verification dialog when
// OpenAI refuses an unverified organisation.
import { buildRequestText, checkCloudRequest, createProviderResult } from '../providerContract.js'
import { durationLine, elapsedSince, imageAnswer, imageDataUrl, tokenCounts, tokenLines } from '../cloudResult.js'
import { loggableError, maskSecret, redactForLog } from '../secretMask.js'
import { OPENAI_ENDPOINT, requestImage, requestImageDirect, requestText } from './openaiRequests.js'
import { showVerificationDialog, VERIFICATION_TEXT } from './verification.js'

const messageOf = (err) => (err instanceof Error ? err.message : String(err))

function verificationRequired(showVerification) {
  showVerification()
  return new Error(VERIFICATION_TEXT)
}

async function imageData({ apiKey, model, size, text, endpoint, showVerification }) {
  console.log(`Attempting to use ${model} for image generation`)
  try {
    return await requestImage({ apiKey, model, text, size, endpoint })
  } catch (err) {
    console.error(`Error with ${model}:`, loggableError(err, apiKey))
    if (model === 'gpt-image-1' && messageOf(err).includes('Your organization must be verified')) {
      throw verificationRequired(showVerification)
    }
  }
  console.log('Trying direct API...')
  console.log(`Using direct OpenAI API for ${model}`)
  try {
    return await requestImageDirect({ apiKey, model, text, size, endpoint })
  } catch (err) {
    console.error('Error generating image:', loggableError(err, apiKey))
    if (messageOf(err).includes('organization must be verified')) throw verificationRequired(showVerification)
    const response = err?.response ?? err?.error
    if (response) console.error('Error response:', redactForLog(response, apiKey))
    throw err
  }
}

async function generateImage(request) {
  const { model, size } = request
  console.log(`Generating image with ${model} at size ${size}`)
  const start = performance.now()
  const data = await imageData(request)
  const duration = elapsedSince(start)
  return createProviderResult({
    providerId: 'openai',
    model,
    text: imageAnswer(imageDataUrl(data)),
    isImage: true,
    details: { duration, size },
    thinkingLines: [durationLine(duration), `Image Size: ${size}`],
  })
}

async function generateText({ apiKey, model, text, endpoint }) {
  console.log('Generating text with model:', model)
  const start = performance.now()
  const result = await requestText({ apiKey, model, text, endpoint })
  const duration = elapsedSince(start)
  const counts = tokenCounts(result.usage)
  return createProviderResult({
    providerId: 'openai',
    model,
    text: result.text,
    details: { duration, ...counts },
    thinkingLines: [durationLine(duration), ...tokenLines(counts)],
  })
}

export async function generateOpenAI({
  model,
  size,
  prompt,
  context = '',
  isImage,
  endpoint = OPENAI_ENDPOINT,
  showVerification = showVerificationDialog,
}) {
  console.log('OpenAIInterface generate called:', { model, promptLength: prompt.length })
  const apiKey = await checkCloudRequest('openai', model)
  const request = { apiKey, model, size, text: buildRequestText(prompt, context), endpoint, showVerification }
  try {
    return await (isImage ? generateImage(request) : generateText(request))
  } catch (err) {
    console.error('Error in OpenAI generate:', loggableError(err, apiKey))
    throw new Error(`OpenAI Error: ${maskSecret(messageOf(err), apiKey)}`)
  }
}
