import { describe, it, expect } from 'vitest'
import { formatLastModified } from './formatLastModified.js'

const NOW = Date.UTC(2024, 5, 15, 12, 0, 0)
const S = 1000
const at = (ageMs) => (NOW - ageMs) / 1000

describe('formatLastModified', () => {
  it.each([
    ['missing', undefined, 'Never'],
    ['zero', 0, 'Never'],
    ['59 s old', at(59 * S), 'Just now'],
    ['in the future', at(-3600 * S), 'Just now'],
    ['60 s old', at(60 * S), '1m ago'],
    ['59 min 59 s old', at(3599 * S), '59m ago'],
    ['1 h old', at(3600 * S), '1h ago'],
    ['23 h 59 min old', at((23 * 3600 + 59 * 60) * S), '23h ago'],
  ])('%s reads %j', (_, updatedAt, text) => {
    expect(formatLastModified(updatedAt, NOW)).toBe(text)
  })

  it('shows the locale date from 24 h on', () => {
    const ts = at(86400 * S)
    expect(formatLastModified(ts, NOW)).toBe(new Date(ts * 1000).toLocaleDateString())
  })
})
