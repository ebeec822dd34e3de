// The stored text of an element list, built from the text of each element as
// cleaned for saving. One keystroke changes one node of hundreds, so each
// element's text is kept with a copy of what it was made from and reused while
// the cleaned element is still equal to that copy; the result is the very text
// JSON.stringify(cleanFlowElements(list, now)) gives.
import { toRaw } from 'vue'
import { cleanElementForSave, connectedSourceIds } from './flowElements.js'

// Deeper than any element the editor stores; beyond it (or a cycle) the
// element is simply stringified every time.
const MAX_DEPTH = 32
const NOT_PLAIN = Symbol('not plain')

// Only plain objects and arrays are compared: anything else may have a
// toJSON or state that a copy would not see.
function isPlain(value) {
  const proto = Object.getPrototypeOf(value)
  const known = Array.isArray(value) ? proto === Array.prototype : proto === Object.prototype || proto === null
  return known && typeof value.toJSON !== 'function'
}

// A structural copy sharing the primitives; throws NOT_PLAIN for anything
// that is not plain data.
function copyPlain(value, depth) {
  if (typeof value !== 'object' || value === null) return value
  if (depth > MAX_DEPTH || !isPlain(value)) throw NOT_PLAIN
  if (Array.isArray(value)) return value.map((item) => copyPlain(item, depth + 1))
  const out = {}
  for (const key of Object.keys(value)) out[key] = copyPlain(value[key], depth + 1)
  return out
}

// True when `value` stringifies exactly as `copy` did: same keys in the same
// order, same primitives.
function sameAs(value, copy, depth) {
  if (typeof value !== 'object' || value === null) return Object.is(value, copy)
  if (typeof copy !== 'object' || copy === null || depth > MAX_DEPTH || !isPlain(value)) return false
  if (Array.isArray(value)) {
    if (!Array.isArray(copy) || value.length !== copy.length) return false
    for (let i = 0; i < value.length; i++) if (!sameAs(value[i], copy[i], depth + 1)) return false
    return true
  }
  if (Array.isArray(copy)) return false
  const keys = Object.keys(value)
  const copyKeys = Object.keys(copy)
  if (keys.length !== copyKeys.length) return false
  for (let i = 0; i < keys.length; i++) {
    const key = keys[i]
    if (key !== copyKeys[i] || !sameAs(value[key], copy[key], depth + 1)) return false
  }
  return true
}

export function createFlowSerialiser() {
  // raw element -> { copy, text } of its last cleaned form
  const cache = new WeakMap()

  function elementText(element, cleaned) {
    if (typeof element !== 'object' || element === null) return JSON.stringify(cleaned) ?? 'null'
    const held = cache.get(element)
    if (held && sameAs(cleaned, held.copy, 0)) return held.text
    const text = JSON.stringify(cleaned) ?? 'null'
    try {
      cache.set(element, { copy: copyPlain(cleaned, 0), text })
    } catch (err) {
      if (err !== NOT_PLAIN) throw err
      cache.delete(element)
    }
    return text
  }

  // Cleans the list now, as cleanFlowElements would; the returned function
  // makes the text.
  function prepare(elements, now = Date.now()) {
    const raw = elements.map((element) => toRaw(element))
    const context = { connected: connectedSourceIds(raw), now }
    const cleaned = raw.map((element) => cleanElementForSave(element, context))
    return () => `[${raw.map((element, i) => elementText(element, cleaned[i])).join(',')}]`
  }

  return { prepare, serialise: (elements, now) => prepare(elements, now)() }
}
