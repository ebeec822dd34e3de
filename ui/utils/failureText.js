// The text of a failure for a message: backend commands reject with a plain
// string, anything raised in the page is an error with a message.
export function failureText(err) {
  return typeof err === 'string' ? err : err?.message
}
