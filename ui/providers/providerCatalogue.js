// The built-in provider catalogue: cloud providers, display names and the
// models offered, in picker order. Ollama is absent: its models come from the
// server. Frozen, as every holder starts from this one value.
function entry(name, enabled, models) {
  return { name, enabled, requiresApiKey: true, models }
}

const on = (name) => ({ name, enabled: true })
const off = (name) => ({ name, enabled: false })

function deepFreeze(value) {
  if (value && typeof value === 'object') {
    Object.values(value).forEach(deepFreeze)
    Object.freeze(value)
  }
  return value
}

export const defaultProviderConfig = deepFreeze({
  providers: {
    openai: entry('OpenAI', true, [
      on('gpt-4o-mini'),
      on('gpt-4o'),
      on('gpt-4.1-2025-04-14'),
      on('gpt-4.1-nano-2025-04-14'),
      on('dall-e-3'),
      on('gpt-image-1'),
    ]),
    anthropic: entry('Anthropic', true, [
      on('claude-3-7-sonnet-latest'),
      on('claude-3-5-haiku-20241022'),
      on('claude-3-5-sonnet-20241022'),
      on('claude-3-5-sonnet-20240620'),
    ]),
    perplexity: entry('Perplexity', true, [
      off('sonar-reasoning-pro'),
      off('sonar-reasoning'),
      on('sonar-pro'),
      on('sonar'),
      on('r1-1776'),
    ]),
    // The trailing blank in the name is part of the stored catalogue.
    deepseek: entry('Deepseek ', false, [on('deepseek-chat'), on('deepseek-reasoner')]),
    gemini: entry('Google Gemini', true, [
      on('gemini-2.0-flash'),
      on('gemini-2.0-flash-lite-preview-02-05'),
      on('gemini-2.5-flash-preview-04-17'),
      on('gemini-2.0-flash-lite'),
      on('gemini-1.5-flash'),
      on('gemini-1.5-flash-8b'),
      on('gemini-1.5-pro'),
    ]),
  },
})

export const IMAGE_MODELS = Object.freeze(['dall-e-3', 'gpt-image-1'])
