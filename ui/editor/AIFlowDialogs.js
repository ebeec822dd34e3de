// Parts of the editor built on their own: each is picked up once its file
// exists. Until then the bar's button for it is disabled, and storing a prompt
// reports "Library not available".
const components = import.meta.glob(['./PromptLibrary.vue', './VerificationErrorDialog.vue'], {
  eager: true,
  import: 'default',
})
const exporters = import.meta.glob('./saveOutputs.js', { eager: true })

export const PromptLibrary = components['./PromptLibrary.vue'] ?? null
export const VerificationErrorDialog = components['./VerificationErrorDialog.vue'] ?? null

// handleSaveOutputsClick(event, elements): the "Save Outputs..." action.
export const handleSaveOutputsClick = exporters['./saveOutputs.js']?.handleSaveOutputsClick ?? null
