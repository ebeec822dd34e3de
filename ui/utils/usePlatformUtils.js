// Which platform and browser engine the page runs on, and where the image
// data of an answer text is. Plain functions: they read only `navigator` and
// the text given, keep no state and never throw.
const PREFIX = '[fileUtils]'

function navigatorField(name) {
  try {
    return globalThis.navigator?.[name]
  } catch {
    return undefined
  }
}

const lowerText = (value) => (typeof value === 'string' ? value.toLowerCase() : '')

export function isMacOS() {
  if (lowerText(navigatorField('platform')).includes('mac')) return true
  const touchPoints = Number(navigatorField('maxTouchPoints')) || 0
  return lowerText(navigatorField('userAgent')).includes('mac') && touchPoints > 0
}

// Chromium browsers name Chrome (and Android ones Android) before their
// Safari token; Safari itself names neither.
export function isSafari() {
  const agent = lowerText(navigatorField('userAgent'))
  const at = agent.indexOf('safari')
  if (at < 0) return false
  const before = agent.slice(0, at)
  return !before.includes('chrome') && !before.includes('android')
}

// A Base64 run ends after its padding: whatever follows "==" is not image data.
const BASE64_RUN = '[A-Za-z0-9+/]+={0,2}'
const DATA_URL = new RegExp(`data:image/[^;,\\s]+;base64,${BASE64_RUN}`)
const BARE_BASE64 = new RegExp(`base64,(${BASE64_RUN})`)

export function extractDataUrlFromText(text) {
  if (typeof text !== 'string' || text === '') return null
  try {
    const dataUrl = text.match(DATA_URL)
    if (dataUrl) {
      console.log(`${PREFIX} Found data URL in text`)
      return dataUrl[0]
    }
    const bare = text.match(BARE_BASE64)
    if (bare) {
      console.log(`${PREFIX} Found base64 data in text`)
      return `data:image/png;base64,${bare[1]}`
    }
    console.log(`${PREFIX} No image data found in text`)
    return null
  } catch (err) {
    console.error(`${PREFIX} Error extracting data URL:`, err)
    return null
  }
}

export function usePlatformUtils() {
  return { isMacOS, isSafari, extractDataUrlFromText }
}
