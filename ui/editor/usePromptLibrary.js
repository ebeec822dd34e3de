// The state and actions of one open prompt library dialog: the saved prompts,
// newest first, as the backend lists them. Made once per dialog; nothing is
// kept after it closes.
import { shallowRef } from 'vue'
import { invoke } from '../startup/ipc.js'

const PREVIEW_LENGTH = 100

// A stored configuration that is not a JSON object counts as none, so a bad
// row neither hides the others nor gives a node a broken configuration.
function parseModelConfig(text) {
  try {
    const value = JSON.parse(text)
    return value != null && typeof value === 'object' && !Array.isArray(value) ? value : null
  } catch {
    return null
  }
}

function toEntry(record) {
  return {
    id: record.id,
    name: record.name,
    prompt: record.prompt,
    modelProvider: record.model_provider,
    model: record.model,
    modelConfig: parseModelConfig(record.model_config),
  }
}

// The first 100 characters and "...", counted in code points so a character
// outside the basic plane is never cut in half.
export function promptPreview(text) {
  const value = typeof text === 'string' ? text : ''
  if (value.length <= PREVIEW_LENGTH) return value
  let kept = ''
  let count = 0
  for (const char of value) {
    if (count === PREVIEW_LENGTH) return `${kept}...`
    kept += char
    count += 1
  }
  return value
}

export function usePromptLibrary() {
  const prompts = shallowRef([])
  const loaded = shallowRef(false)
  // Only the latest load may replace the list; an older answer is stale.
  let loadCount = 0
  // Ids never come back once deleted: a load that was under way at a delete
  // must not show the entry again.
  const removed = new Set()
  const asking = new Set()

  async function loadPrompts() {
    console.log('PromptLibrary: Loading prompts from database')
    const load = ++loadCount
    try {
      const records = await invoke('get_all_prompts')
      const entries = records.map(toEntry).filter((entry) => !removed.has(entry.id))
      if (load === loadCount) prompts.value = entries
    } catch (err) {
      console.error('PromptLibrary: Error loading prompts:', err)
    } finally {
      if (load === loadCount) loaded.value = true
    }
  }

  // Resolves once the prompt is stored. A reload that fails after it is only
  // logged: the prompt is saved, and saying otherwise invites a second copy.
  async function addPrompt(entry) {
    try {
      await invoke('save_prompt', {
        name: entry.name,
        prompt: entry.prompt,
        modelProvider: entry.modelProvider ?? '',
        model: entry.model ?? '',
        modelConfig: JSON.stringify(entry.modelConfig ?? null),
      })
    } catch (err) {
      console.error('PromptLibrary: Error saving prompt:', err)
      throw err
    }
    await loadPrompts()
  }

  // The shell's confirm answers through a promise; a second click while it
  // asks is ignored.
  async function removePrompt(entry) {
    if (asking.has(entry.id)) return
    asking.add(entry.id)
    try {
      if (!(await window.confirm('Are you sure you want to remove this prompt?'))) return
      await invoke('delete_prompt', { id: entry.id })
      removed.add(entry.id)
      prompts.value = prompts.value.filter((p) => p.id !== entry.id)
    } catch (err) {
      console.error('Error removing prompt:', err)
    } finally {
      asking.delete(entry.id)
    }
  }

  return { prompts, loaded, loadPrompts, addPrompt, removePrompt }
}
