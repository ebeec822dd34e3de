// Where the Ollama service looks for its server, shared with the settings
// page: the address it falls back to, and the local-storage key of the
// settings mirror that holds the address the user chose.
export const DEFAULT_OLLAMA_ADDRESS = 'http://localhost:11434'
export const MIRROR_KEY = 'settings'
