// The Gemini connector's requests, through Google's client library: one
// attempt each, no time-out. `endpoint` ({ baseURL }) defaults to Google's
// own service; the library always uses the page's fetch.
import { GoogleGenerativeAI } from '@google/generative-ai'

export const GEMINI_ENDPOINT = Object.freeze({ baseURL: 'https://generativelanguage.googleapis.com' })

export function createModel({ apiKey, model, endpoint = GEMINI_ENDPOINT }) {
  return new GoogleGenerativeAI(apiKey).getGenerativeModel({ model }, { baseUrl: endpoint.baseURL })
}

const userContent = (text) => [{ role: 'user', parts: [{ text }] }]

// Resolves with the answer's text as the library joins it.
export async function requestText(generativeModel, text) {
  const { response } = await generativeModel.generateContent({ contents: userContent(text) })
  return response.text()
}

// The image form the service accepts: a user content with parts, and the
// image modality asked for in the generation config (the image models answer
// only when text is allowed too). No output-token cap: one image alone costs
// more tokens than the 1000 a text answer gets.
export const IMAGE_GENERATION_CONFIG = Object.freeze({ temperature: 0.7, responseModalities: ['TEXT', 'IMAGE'] })

// Resolves with the first candidate's first inline image part, or null.
export async function requestImage(generativeModel, text) {
  const { response } = await generativeModel.generateContent({
    contents: userContent(text),
    generationConfig: { ...IMAGE_GENERATION_CONFIG, responseModalities: [...IMAGE_GENERATION_CONFIG.responseModalities] },
  })
  const parts = response?.candidates?.[0]?.content?.parts ?? []
  const part = parts.find((p) => typeof p?.inlineData?.mimeType === 'string' && p.inlineData.mimeType.startsWith('image/'))
  return part ? { data: part.inlineData.data, mimeType: part.inlineData.mimeType } : null
}
