// Pieces of a cloud connector's result that several connectors share.

// Milliseconds since `start`, unrounded.
export const elapsedSince = (start) => performance.now() - start

export const durationLine = (ms) => `Duration: ${Math.round(ms)}ms`

// The AI SDK's token counts under the names a result carries.
export function tokenCounts(usage) {
  return {
    promptTokens: usage?.inputTokens,
    completionTokens: usage?.outputTokens,
    totalTokens: usage?.totalTokens,
  }
}

const shown = (n) => (n ? n : 'N/A')

export function tokenLines({ promptTokens, completionTokens, totalTokens }) {
  return [
    `Prompt Tokens: ${shown(promptTokens)}`,
    `Completion Tokens: ${shown(completionTokens)}`,
    `Total Tokens: ${shown(totalTokens)}`,
  ]
}

export const imageDataUrl = (base64, mimeType = 'image/png') => `data:${mimeType};base64,${base64}`

export const imageAnswer = (dataUrl) => `Generated Image:\n${dataUrl}`
