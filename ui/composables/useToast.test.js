import { describe, it, expect, beforeEach } from 'vitest'
import { useToast } from './useToast.js'

describe('useToast', () => {
  const { toast, showToast, hideToast, showSuccess, showError, showInfo } = useToast()
  beforeEach(() => hideToast())

  it('shares one state between callers', () => {
    expect(useToast().toast).toBe(toast)
  })

  it.each([
    ['showToast', () => showToast('a'), 'info', 2000],
    ['showSuccess', () => showSuccess('a'), 'success', 1500],
    ['showError', () => showError('a'), 'error', 3000],
    ['showInfo', () => showInfo('a'), 'info', 2000],
    ['showToast with type and duration', () => showToast('a', 'error', 50), 'error', 50],
    ['showSuccess with duration', () => showSuccess('a', 9), 'success', 9],
  ])('%s sets type and default duration', (_, show, type, duration) => {
    show()
    expect(toast).toMatchObject({ message: 'a', type, duration, visible: true })
  })

  it('counts every show, also of the same text while visible', () => {
    showInfo('same')
    const first = toast.showId
    showInfo('same')
    expect(toast.showId).toBe(first + 1)
    hideToast()
    expect(toast.visible).toBe(false)
    expect(toast.message).toBe('same')
  })
})
