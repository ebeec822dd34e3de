// `generate` of the Gemini connector: key, model, then text or, where the
// model offers it and the user asked, an image.
import { buildRequestText, checkCloudRequest, createProviderResult } from '../providerContract.js'
import { durationLine, elapsedSince, imageAnswer, imageDataUrl } from '../cloudResult.js'
import { loggableError, maskSecret } from '../secretMask.js'
import { createModel, GEMINI_ENDPOINT, requestImage, requestText } from './geminiRequests.js'
import { wantsImage } from './geminiResponseTypes.js'

const IMAGE_SIZE = '1024x1024'

const messageOf = (err) => (err instanceof Error ? err.message : String(err))

// The image keeps the type the service gave it; anything that is not a plain
// image type is not written into the data URL.
const imageType = (mimeType) => (/^image\/[\w.+-]+$/.test(mimeType) ? mimeType : 'image/png')

export async function generateGemini({ model, responseType, prompt, context = '', endpoint = GEMINI_ENDPOINT }) {
  console.log('GeminiInterface generate called:', { model, promptLength: prompt.length, responseType })
  const apiKey = await checkCloudRequest('gemini', model)
  const text = buildRequestText(prompt, context)
  try {
    const generativeModel = createModel({ apiKey, model, endpoint })
    const start = performance.now()
    if (wantsImage(model, responseType)) {
      console.log('Generating image with Gemini')
      const image = await requestImage(generativeModel, text)
      if (!image) throw new Error('No image was generated')
      const duration = elapsedSince(start)
      return createProviderResult({
        providerId: 'gemini',
        model,
        text: imageAnswer(imageDataUrl(image.data, imageType(image.mimeType))),
        isImage: true,
        details: { duration, size: IMAGE_SIZE },
        thinkingLines: [durationLine(duration), `Image Size: ${IMAGE_SIZE}`],
      })
    }
    const answer = await requestText(generativeModel, text)
    const duration = elapsedSince(start)
    return createProviderResult({
      providerId: 'gemini',
      model,
      text: answer,
      details: { duration },
      thinkingLines: [durationLine(duration)],
    })
  } catch (err) {
    console.error('Error in Gemini generate:', loggableError(err, apiKey))
    throw new Error(`Gemini Error: ${maskSecret(messageOf(err), apiKey)}`)
  }
}
