// "Save Outputs...": every answer of the open session into a new folder under
// Downloads, through one `export_content` call. The platform hints around it
// are for browsers that ask before they let a page save files.
import { buildExport, exportedNodes } from './exportOutputs.js'
import { invoke } from '../startup/ipc.js'
import { useToast } from '../composables/useToast.js'
import { failureText } from '../utils/failureText.js'
import { isMacOS, isSafari } from '../utils/usePlatformUtils.js'

const INDENT = '      '
const hint = (first, rest) => [first, '', ...rest].map((line, i) => (i === 0 ? line : INDENT + line)).join('\n')

export const SAFARI_HINT = hint('Safari has stricter download security. To save files on macOS:', [
  '• Look for download buttons on screen',
  '• If a button appears at the bottom left, click it',
  '• Check the "Downloads" icon in Safari toolbar',
  '• Right-click (or Control+click) on download buttons and select "Download Linked File"',
  '• If needed, check Safari → Settings → Websites → Downloads permissions',
])

export const MACOS_HINT = hint('To save files on macOS, you may need to grant proper permissions.', [
  "If you're not seeing downloaded files:",
  '1. Check your Downloads folder',
  '2. Look for browser download notifications at the top of the window',
  '3. Try using Chrome or Firefox which have better download support',
  '4. For desktop app: Check Settings → Privacy & Security → Files and Folders',
])

// Writes the export of `elements`; true when the backend wrote it.
export async function saveAllOutputs(elements) {
  const { showError, showSuccess } = useToast()
  try {
    const now = new Date()
    if (exportedNodes(elements).length === 0) {
      showError('No content to save. Please generate responses first.')
      return false
    }
    const { folderName, items } = buildExport(elements, now)
    const path = await invoke('export_content', { folderName, items })
    console.log(`Export completed to: ${path}`)
    showSuccess(`Files saved to ${folderName} in your Downloads folder`)
    return true
  } catch (err) {
    console.error('Error saving outputs:', err)
    showError(`Error saving outputs: ${failureText(err) ?? 'Unknown error'}`)
    return false
  }
}

export async function handleSaveOutputsClick(event, elements) {
  event?.preventDefault?.()
  const { showError, showInfo, showSuccess } = useToast()
  const mac = isMacOS()
  const safari = mac && isSafari()
  if (safari) {
    showInfo(SAFARI_HINT, 15000)
    showInfo("Due to Safari security, you'll see multiple download options. Try any that appear!", 5000)
  } else if (mac) {
    showInfo(MACOS_HINT, 10000)
  } else {
    showInfo('Select where to save your file...', 2000)
  }

  const saved = await saveAllOutputs(elements)

  if (saved && safari) {
    setTimeout(
      () => showSuccess('Download initiated! Check your Downloads folder or click any download buttons that appear.', 8000),
      2000,
    )
  } else if (!saved && safari) {
    setTimeout(
      () =>
        showError(
          "Download may have been blocked by Safari. Try right-clicking on the download button and select 'Download Linked File'.",
          8000,
        ),
      1000,
    )
  } else if (!saved && mac) {
    setTimeout(
      () =>
        showError('File save may have failed. Please check your Downloads folder or try using Chrome/Firefox browser.', 5000),
      1000,
    )
  }
  return saved
}
