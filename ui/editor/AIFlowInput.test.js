import { describe, expect, it, vi } from 'vitest'
import { createWheelHandler, wheelStep } from './AIFlowInput.js'

describe('wheel zoom', () => {
  it.each([
    [{ deltaMode: 0 }, 0.03],
    [{ deltaMode: 1 }, 0.03],
    [{ deltaMode: 2 }, 0.05],
    [{ deltaMode: 0, ctrlKey: true }, 0.05],
  ])('step for %o is %s', (init, step) => {
    expect(wheelStep(new WheelEvent('wheel', init))).toBe(step)
  })

  it('zooms in on a negative delta, out on a positive one, not at all on zero', () => {
    const zoomTo = vi.fn()
    const onWheel = createWheelHandler({ getZoom: () => 2, zoomTo })
    const target = document.createElement('div')
    for (const deltaY of [-5, 5, 0]) {
      const event = new WheelEvent('wheel', { deltaY, cancelable: true })
      target.addEventListener('wheel', onWheel, { once: true })
      target.dispatchEvent(event)
      expect(event.defaultPrevented).toBe(true)
    }
    expect(zoomTo.mock.calls.map(([z]) => z)).toEqual([2 * 1.03, 2 / 1.03])
  })
})
