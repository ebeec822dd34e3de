// Saving the open session: `saveSession` sends the whole list at once, and the
// debounced save waits for 2 s without a new request. A pending debounced save
// is sent at once by `flushPendingSave` when the editor is left, so nothing
// moved just before leaving is lost.
import { createFlowSerialiser } from './flowElementsJson.js'
import { FlowText } from '../composables/useFlowStore.js'
import { failureText } from '../utils/failureText.js'

export const DEBOUNCE_MS = 2000

// getFlow() -> the current flow or null; getElements() -> the element list.
export function createSessionSaver({ getFlow, getElements, updateFlow, toast }) {
  let timer = null
  // Reuses the text of every element unchanged since the last save.
  const serialiser = createFlowSerialiser()

  async function saveSession(withToast = false) {
    const flow = getFlow()
    if (!flow) {
      console.error('No current flow set')
      if (withToast) toast.showError('No current flow set. Unable to save.')
      return
    }
    try {
      await updateFlow(flow.id, flow.name, new FlowText(serialiser.prepare(getElements())))
      console.log('Session saved successfully')
      if (withToast) toast.showSuccess('Saved', 1000)
    } catch (err) {
      console.error('Failed to save session:', err)
      toast.showError(`Save failed: ${failureText(err)}`)
    }
  }

  function debouncedSave() {
    clearTimeout(timer)
    timer = setTimeout(() => {
      timer = null
      console.log('Debounced save triggered after 2s of inactivity')
      saveSession(false)
    }, DEBOUNCE_MS)
  }

  // Never rejects: a failed save has already shown its toast.
  function flushPendingSave() {
    if (timer === null) return Promise.resolve()
    clearTimeout(timer)
    timer = null
    return saveSession(false)
  }

  const hasPendingSave = () => timer !== null

  return { saveSession, debouncedSave, flushPendingSave, hasPendingSave }
}
