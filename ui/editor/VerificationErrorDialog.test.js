// The verification dialog: its texts, the copy button and the settings link.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { captureConsole } from '../test/console.js'
import VerificationErrorDialog from './VerificationErrorDialog.vue'

const URL = 'https://platform.openai.com/settings/organization/general'

let wrapper
let log
beforeEach(() => {
  vi.useFakeTimers()
  log = captureConsole()
})
afterEach(() => {
  wrapper?.unmount()
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

const byId = (id) => wrapper.find(`[data-testid="verification-${id}"]`)
const clipboard = (writeText) => vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } })

describe('VerificationErrorDialog', () => {
  it('tells the steps, with the title the editor leaves at its default', () => {
    wrapper = mount(VerificationErrorDialog)
    expect(wrapper.find('.dialog-title').text()).toBe('OpenAI Account Verification Required')
    expect(wrapper.find('.dialog-body p').text()).toBe('To use the gpt-image-1 model, you need to verify your OpenAI organization.')
    expect(wrapper.find('.dialog-body p strong').text()).toBe('gpt-image-1')
    const steps = wrapper.findAll('.steps > li')
    expect(steps[0].find('span').text()).toBe('Go to:')
    expect(byId('link').text()).toBe(URL)
    expect(byId('copy').text()).toBe('Copy')
    expect(steps.slice(1).map((li) => li.text())).toEqual([
      'Click the "Verify Organization" button',
      'Complete the verification process',
      'Wait up to 15 minutes for access to be granted',
    ])
    expect(wrapper.find('.steps li:nth-child(2) strong').text()).toBe('"Verify Organization"')
    expect(wrapper.text()).toContain('Follow these steps:')
    expect(byId('open').text()).toBe('Open Organization Settings')
    expect(byId('close').text()).toBe('Close')
    expect(byId('close-x').text()).toBe('×')
  })

  it('copies the address and reads "Copied!" for two seconds', async () => {
    const writeText = vi.fn(async () => {})
    clipboard(writeText)
    wrapper = mount(VerificationErrorDialog)
    await byId('copy').trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    expect(writeText).toHaveBeenCalledWith(URL)
    expect(byId('copy').text()).toBe('Copied!')
    await vi.advanceTimersByTimeAsync(1999)
    expect(byId('copy').text()).toBe('Copied!')
    await vi.advanceTimersByTimeAsync(1)
    expect(byId('copy').text()).toBe('Copy')
  })

  it('keeps "Copy" and logs when the copy fails', async () => {
    clipboard(vi.fn(async () => Promise.reject(new Error('denied'))))
    wrapper = mount(VerificationErrorDialog)
    await byId('copy').trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    expect(byId('copy').text()).toBe('Copy')
    expect(log.texts()).toEqual(['Failed to copy link:'])
  })

  it('opens the settings page in a new browsing context and closes from both buttons', async () => {
    const open = vi.fn()
    vi.stubGlobal('open', open)
    wrapper = mount(VerificationErrorDialog)
    await byId('open').trigger('click')
    expect(open).toHaveBeenCalledWith(URL, '_blank', 'noopener,noreferrer')
    await byId('close').trigger('click')
    await byId('close-x').trigger('click')
    expect(wrapper.emitted('close')).toEqual([[], []])
  })
})
