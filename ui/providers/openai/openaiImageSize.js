// The image sizes each OpenAI image model offers, and the size a component
// holds when its model changes.
export const IMAGE_SIZES = Object.freeze({
  'dall-e-3': [
    { value: '1024x1024', label: '1:1 Square (1024x1024)' },
    { value: '1024x1792', label: '9:16 Portrait (1024x1792)' },
    { value: '1792x1024', label: '16:9 Landscape (1792x1024)' },
  ],
  'gpt-image-1': [
    { value: '1024x1024', label: '1:1 Square (1024x1024)' },
    { value: '1024x1536', label: '2:3 Portrait (1024x1536)' },
    { value: '1536x1024', label: '3:2 Landscape (1536x1024)' },
    { value: 'auto', label: 'Auto (Based on content)' },
  ],
})

export const STARTING_SIZE = '1024x1536'

// Where a size the new model does not offer falls back to.
const FALLBACK = { 'dall-e-3': '1024x1024', 'gpt-image-1': '1024x1536' }

export const sizesFor = (model) => IMAGE_SIZES[model] ?? []

export function sizeAfterModelChange(model, size) {
  const offered = IMAGE_SIZES[model]
  if (!offered) return '1024x1024'
  return offered.some((s) => s.value === size) ? size : FALLBACK[model]
}

// A component created with an image model already chosen applies the rule
// to the starting size once.
export function startingSize(model, isImageModel) {
  return isImageModel(model) ? sizeAfterModelChange(model, STARTING_SIZE) : STARTING_SIZE
}
