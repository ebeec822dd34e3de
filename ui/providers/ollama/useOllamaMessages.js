// Texts and rules the Ollama service and its connector share.
export const NOT_RUNNING_MESSAGE = 'Ollama is not available. Please ensure it is running.'
export const NOT_AVAILABLE_FOR_GENERATION = 'Ollama is not available. Please ensure Ollama is running.'

// A failure that names the connection or the network means the server is gone.
export function namesLostServer(text) {
  return typeof text === 'string' && (text.includes('connection') || text.includes('network'))
}
