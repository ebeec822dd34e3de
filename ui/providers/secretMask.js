// API keys never reach a console line or a node's answer. A service may echo
// the key it was given in an error text; these helpers take it out before the
// text is shown, stored or logged.
export const MASK = '***'

// Shorter values are not real keys; masking them would garble the text.
const MIN_SECRET_LENGTH = 4

export function maskSecret(text, secret) {
  const s = String(text ?? '')
  if (!secret || secret.length < MIN_SECRET_LENGTH) return s
  return s.split(secret).join(MASK)
}

// A copy of a library value fit for the console: header maps are dropped (a
// request's headers carry the key), every string is masked, cycles cut.
export function redactForLog(value, secret, seen = new WeakSet()) {
  if (typeof value === 'string') return maskSecret(value, secret)
  if (!value || typeof value !== 'object') return value
  if (value instanceof Error) return loggableError(value, secret, seen)
  if (seen.has(value)) return '[Circular]'
  seen.add(value)
  if (Array.isArray(value)) return value.map((v) => redactForLog(v, secret, seen))
  if (ArrayBuffer.isView(value)) return `[${value.constructor.name} ${value.byteLength} bytes]`
  const out = {}
  for (const [k, v] of Object.entries(value)) {
    if (/headers$/i.test(k) || typeof v === 'function') continue
    out[k] = redactForLog(v, secret, seen)
  }
  return out
}

// An error as the console should see it: its name, masked message and the
// fields that say what the service answered; never its headers or stack.
export function loggableError(err, secret, seen = new WeakSet()) {
  if (!(err instanceof Error)) return redactForLog(err, secret, seen)
  if (seen.has(err)) return '[Circular]'
  seen.add(err)
  // Some libraries leave `name` at "Error" on their own error classes.
  const name = err.name === 'Error' && err.constructor?.name ? err.constructor.name : err.name
  const out = { name, message: maskSecret(err.message, secret) }
  for (const field of ['status', 'statusCode', 'statusText', 'url', 'code', 'type', 'reason', 'responseBody', 'error', 'data', 'errorDetails']) {
    if (err[field] !== undefined) out[field] = redactForLog(err[field], secret, seen)
  }
  if (Array.isArray(err.errors)) out.errors = err.errors.map((e) => loggableError(e, secret, seen))
  if (err.cause !== undefined) out.cause = loggableError(err.cause, secret, seen)
  return out
}
