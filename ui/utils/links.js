// Where the banner and the help page send people to get Ollama.
export const OLLAMA_DOWNLOAD_URL = 'https://ollama.com/download'
export const OLLAMA_SITE_DOMAIN = 'ollama.com'
