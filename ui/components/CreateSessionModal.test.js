import { describe, it, expect, afterEach, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import CreateSessionModal from './CreateSessionModal.vue'

let wrapper
afterEach(() => {
  wrapper?.unmount()
  vi.useRealTimers()
})

function open(props = { show: true }) {
  wrapper = mount(CreateSessionModal, { props, attachTo: document.body })
  return wrapper
}

const field = () => wrapper.get('input')
const createButton = () => wrapper.findAll('button').find((b) => b.text() === 'Create')

describe('CreateSessionModal', () => {
  it('renders nothing while hidden', () => {
    open({ show: false })
    expect(wrapper.find('.modal-overlay').exists()).toBe(false)
  })

  it('shows its texts and starts on "Untitled Session"', () => {
    open()
    expect(wrapper.get('h2').text()).toBe('Create New Session')
    expect(wrapper.get('label').text()).toBe('Session Name')
    expect(field().attributes('placeholder')).toBe('Enter session name')
    expect(field().element.value).toBe('Untitled Session')
    expect(wrapper.findAll('button').map((b) => b.text())).toEqual(['Cancel', 'Create'])
  })

  it('focuses the field and selects its text 50 ms after being shown', async () => {
    vi.useFakeTimers()
    open({ show: false })
    await wrapper.setProps({ show: true })
    const input = field().element
    vi.advanceTimersByTime(49)
    expect(document.activeElement).not.toBe(input)
    vi.advanceTimersByTime(1)
    expect(document.activeElement).toBe(input)
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 'Untitled Session'.length])
  })

  it('submits the trimmed name with Enter and offers the default again', async () => {
    open()
    await field().setValue('  My flow  ')
    await field().trigger('keydown', { key: 'Enter' })
    expect(wrapper.emitted('create')).toEqual([['My flow']])
    expect(field().element.value).toBe('Untitled Session')
  })

  it('disables Create and ignores Enter while the name is blank', async () => {
    open()
    await field().setValue('   ')
    expect(createButton().attributes('disabled')).toBeDefined()
    await field().trigger('keydown', { key: 'Enter' })
    expect(wrapper.emitted('create')).toBeUndefined()
  })

  it.each([
    ['Escape', (w) => w.get('input').trigger('keydown', { key: 'Escape' })],
    ['Cancel', (w) => w.findAll('button')[0].trigger('click')],
    ['the overlay', (w) => w.get('.modal-overlay').trigger('click')],
  ])('closes on %s and keeps the typed name', async (_, act) => {
    open()
    await field().setValue('Half typed')
    await act(wrapper)
    expect(wrapper.emitted('close')).toHaveLength(1)
    expect(field().element.value).toBe('Half typed')
  })

  it('a click inside the dialog does not close it', async () => {
    open()
    await wrapper.get('.modal').trigger('click')
    await field().trigger('click')
    expect(wrapper.emitted('close')).toBeUndefined()
  })
})
