import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import Toast from './Toast.vue'
import { useToast } from '../composables/useToast.js'

// Mounted the way pages use it: bound to the shared state, close -> hide.
function mountShared() {
  const { toast, hideToast } = useToast()
  return mount({
    components: { Toast },
    setup: () => ({ toast, hideToast }),
    template: `<Toast :message="toast.message" :type="toast.type" :duration="toast.duration"
      :visible="toast.visible" :show-id="toast.showId" @close="hideToast" />`,
  }, { attachTo: document.body })
}
const box = () => document.body.querySelector('.toast-container')

describe('Toast', () => {
  let wrapper
  beforeEach(() => {
    vi.useFakeTimers()
    useToast().hideToast()
    wrapper = mountShared()
  })
  afterEach(() => {
    wrapper.unmount()
    vi.useRealTimers()
  })

  it.each([
    ['showError', 'error', '✕', 3000],
    ['showSuccess', 'success', '✓', 1500],
    ['showToast', 'info', 'ℹ', 2000],
  ])('%s shows a %s toast with its icon for its default time', async (fn, type, icon, ms) => {
    useToast()[fn]('Something happened')
    await nextTick()
    expect(box().className).toBe(`toast-container ${type}`)
    expect(box().querySelector('.toast-icon').textContent).toBe(icon)
    expect(box().querySelector('.toast-message').textContent).toBe('Something happened')
    expect(box().parentElement).toBe(document.body)

    vi.advanceTimersByTime(ms - 1)
    await nextTick()
    expect(box()).not.toBeNull()
    vi.advanceTimersByTime(1)
    await nextTick()
    expect(box()).toBeNull()
  })

  it('keeps a replacing message for its own duration', async () => {
    const { showInfo, showError } = useToast()
    showInfo('first', 1000)
    await nextTick()
    vi.advanceTimersByTime(800)
    showError('second', 1000)
    await nextTick()
    vi.advanceTimersByTime(500) // past the first toast's end
    await nextTick()
    expect(box().textContent).toContain('second')
    vi.advanceTimersByTime(500)
    await nextTick()
    expect(box()).toBeNull()
  })

  it('restarts the timer when the same text is shown again', async () => {
    const { showInfo } = useToast()
    showInfo('Saved', 1000)
    await nextTick()
    vi.advanceTimersByTime(900)
    showInfo('Saved', 1000)
    await nextTick()
    vi.advanceTimersByTime(900)
    await nextTick()
    expect(box()).not.toBeNull()
  })

  it('is not closed early by the timer of a toast hidden before', async () => {
    const { showInfo, hideToast } = useToast()
    showInfo('old', 1000)
    await nextTick()
    vi.advanceTimersByTime(900)
    hideToast()
    await nextTick()
    showInfo('new', 1000)
    await nextTick()
    vi.advanceTimersByTime(500)
    await nextTick()
    expect(box().textContent).toContain('new')
  })

  it('renders nothing and emits nothing while hidden', async () => {
    const lone = mount(Toast, { props: { message: 'x', visible: false, duration: 10 } })
    vi.advanceTimersByTime(100)
    expect(lone.emitted('close')).toBeUndefined()
    await lone.setProps({ visible: true })
    vi.advanceTimersByTime(10)
    expect(lone.emitted('close')).toHaveLength(1)
    lone.unmount()
  })
})
