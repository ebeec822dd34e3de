// The one toast of the page, shared by every caller. `showId` counts shows so
// the Toast can restart its timer when a message replaces a visible one.
import { reactive } from 'vue'

const toast = reactive({
  message: '',
  type: 'info',
  visible: false,
  duration: 2000,
  showId: 0,
})

function showToast(message, type = 'info', duration = 2000) {
  toast.message = message
  toast.type = type
  toast.duration = duration
  toast.showId += 1
  toast.visible = true
}

function hideToast() {
  toast.visible = false
}

const showSuccess = (message, duration = 1500) => showToast(message, 'success', duration)
const showError = (message, duration = 3000) => showToast(message, 'error', duration)
const showInfo = (message, duration = 2000) => showToast(message, 'info', duration)

export function useToast() {
  return { toast, showToast, hideToast, showSuccess, showError, showInfo }
}
