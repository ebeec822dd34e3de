import { describe, expect, it } from 'vitest'
import { loggableError, MASK, maskSecret, redactForLog } from './secretMask.js'

const KEY = 'sk-live-0123456789'

describe('maskSecret', () => {
  it.each([
    ['every occurrence', `bad key ${KEY}; again ${KEY}`, KEY, `bad key ${MASK}; again ${MASK}`],
    ['no key given', `text ${KEY}`, undefined, `text ${KEY}`],
    ['a value too short to be a key', 'a bad answer', 'a', 'a bad answer'],
    ['a non-string', 42, KEY, '42'],
  ])('handles %s', (_, text, secret, expected) => {
    expect(maskSecret(text, secret)).toBe(expected)
  })
})

describe('console copies', () => {
  it('drops header maps and masks strings at any depth, cutting cycles', () => {
    const value = { request: { headers: { authorization: `Bearer ${KEY}` }, body: { note: KEY } }, responseHeaders: { a: 1 }, list: [KEY] }
    value.self = value
    expect(redactForLog(value, KEY)).toEqual({ request: { body: { note: MASK } }, list: [MASK], self: '[Circular]' })
  })

  it('keeps an error’s name, masked message, service fields and causes, never its stack', () => {
    class PermissionDeniedError extends Error {}
    const inner = new Error(`echo ${KEY}`)
    const err = Object.assign(new PermissionDeniedError(`403 ${KEY}`), { status: 403, headers: { 'x-api-key': KEY }, cause: inner })
    const out = loggableError(err, KEY)
    expect(out).toEqual({ name: 'PermissionDeniedError', message: `403 ${MASK}`, status: 403, cause: { name: 'Error', message: `echo ${MASK}` } })
    expect(JSON.stringify(out)).not.toContain(KEY)
  })
})
