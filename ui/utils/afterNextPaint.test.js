import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

// The module keeps whether the page is being left, so each test loads it anew.
let afterNextPaint
let frames
beforeEach(async () => {
  vi.resetModules()
  vi.useFakeTimers()
  frames = []
  vi.stubGlobal('requestAnimationFrame', (cb) => frames.push(cb))
  ;({ afterNextPaint } = await import('./afterNextPaint.js'))
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

// Runs the frame's callbacks, as the page does just before painting it.
const runFrame = () => frames.splice(0).forEach((cb) => cb(performance.now()))

function track(promise) {
  const state = { done: false }
  promise.then(() => {
    state.done = true
  })
  return state
}

describe('afterNextPaint', () => {
  it('resolves only after the next frame has run and painted, not in it', async () => {
    const wait = track(afterNextPaint())
    await vi.advanceTimersByTimeAsync(0)
    expect(wait.done).toBe(false)
    runFrame()
    await Promise.resolve()
    expect(wait.done).toBe(false)
    await vi.advanceTimersByTimeAsync(0)
    expect(wait.done).toBe(true)
  })

  it('does not wait for ever when frames stop', async () => {
    const wait = track(afterNextPaint())
    await vi.advanceTimersByTimeAsync(99)
    expect(wait.done).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(wait.done).toBe(true)
  })

  it('releases every wait at once when the page is left, and waits for none until it shows again', async () => {
    const first = track(afterNextPaint())
    const second = track(afterNextPaint())
    window.dispatchEvent(new Event('pagehide'))
    await Promise.resolve()
    expect([first.done, second.done]).toEqual([true, true])

    const whileLeaving = track(afterNextPaint())
    await Promise.resolve()
    expect(whileLeaving.done).toBe(true)

    window.dispatchEvent(new Event('pageshow'))
    const after = track(afterNextPaint())
    await Promise.resolve()
    expect(after.done).toBe(false)
  })

  it.each([
    ['no frames at all', () => vi.stubGlobal('requestAnimationFrame', undefined)],
    ['a hidden page', () => vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden')],
  ])('resolves at once for %s', async (_, setUp) => {
    setUp()
    const wait = track(afterNextPaint())
    await Promise.resolve()
    expect(wait.done).toBe(true)
    expect(frames).toEqual([])
  })
})
