// The response types each Gemini model offers; a model not listed is served
// as text.
export const RESPONSE_TYPES = Object.freeze({
  'gemini-2.0-flash': ['text', 'image'],
  'gemini-2.0-flash-lite-preview-02-05': ['text'],
  'gemini-1.5-flash': ['text'],
  'gemini-1.5-flash-8b': ['text'],
  'gemini-1.5-pro': ['text'],
})

export const RESPONSE_TYPE_OPTIONS = Object.freeze([
  { value: 'text', label: 'Text Response' },
  { value: 'image', label: 'Image Generation' },
])

export const responseTypesOf = (model) => (Object.hasOwn(RESPONSE_TYPES, model) ? RESPONSE_TYPES[model] : [])

export const offersChoice = (model) => responseTypesOf(model).length > 1

export const wantsImage = (model, responseType) => responseType === 'image' && responseTypesOf(model).includes('image')
