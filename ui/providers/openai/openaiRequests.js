// The three requests the OpenAI connector sends. `endpoint` ({ baseURL,
// fetch }) defaults to OpenAI's own service; tests hand in a local stand-in.
import { createOpenAI } from '@ai-sdk/openai'
import { generateImage, generateText } from 'ai'
import OpenAI from 'openai'

export const OPENAI_ENDPOINT = Object.freeze({ baseURL: 'https://api.openai.com/v1' })

function provider(apiKey, endpoint) {
  return createOpenAI({ apiKey, baseURL: endpoint.baseURL, fetch: endpoint.fetch })
}

// Text through the chat-completions endpoint (not the newer responses one).
export function requestText({ apiKey, model, text, endpoint = OPENAI_ENDPOINT }) {
  return generateText({
    model: provider(apiKey, endpoint).chat(model),
    prompt: text,
    temperature: 0.7,
    maxOutputTokens: 1000,
  })
}

// First image try, through the AI SDK; it leaves `response_format` out for
// the gpt-image models itself. Resolves with the Base64 image data.
export async function requestImage({ apiKey, model, text, size, endpoint = OPENAI_ENDPOINT }) {
  const { image } = await generateImage({ model: provider(apiKey, endpoint).image(model), prompt: text, n: 1, size })
  return image.base64
}

// The gpt-image models refuse `response_format`: they always answer Base64.
export const acceptsResponseFormat = (model) => !model.startsWith('gpt-image-')

// Second image try, through OpenAI's own client library on its defaults
// (two retries of its own, a ten-minute time-out).
export async function requestImageDirect({ apiKey, model, text, size, endpoint = OPENAI_ENDPOINT }) {
  const client = new OpenAI({ apiKey, dangerouslyAllowBrowser: true, baseURL: endpoint.baseURL, fetch: endpoint.fetch })
  const answer = await client.images.generate({
    model,
    prompt: text,
    n: 1,
    size,
    ...(acceptsResponseFormat(model) ? { response_format: 'b64_json' } : {}),
  })
  const data = answer?.data?.[0]?.b64_json
  if (!data) throw new Error('No image data in the response')
  return data
}
