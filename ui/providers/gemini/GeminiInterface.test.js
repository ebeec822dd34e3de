// The Gemini connector's response-type picker and what its generate asks for.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { captureConsole } from '../../test/console.js'
import GeminiInterface from './GeminiInterface.vue'
import { generateGemini } from './geminiGenerate.js'

vi.mock('./geminiGenerate.js', () => ({ generateGemini: vi.fn(async () => ({ text: 'ok' })) }))

let wrapper
beforeEach(() => captureConsole())
afterEach(() => {
  wrapper?.unmount()
  vi.mocked(generateGemini).mockClear()
})

const typeSelect = () => wrapper.find('[data-testid="gemini-type-select"]')
const modelSelect = () => wrapper.find('[data-testid="gemini-model-select"]')
// The node takes the picked model back as its `modelValue`.
async function pick(model) {
  await modelSelect().setValue(model)
  await wrapper.setProps({ modelValue: model })
}
async function typeAsked() {
  await wrapper.vm.generate('p')
  return vi.mocked(generateGemini).mock.lastCall[0].responseType
}

describe('response type', () => {
  it('is offered for gemini-2.0-flash only', async () => {
    wrapper = mount(GeminiInterface, { props: { modelValue: 'gemini-2.0-flash', isExecuting: false } })
    expect(typeSelect().findAll('option').map((o) => [o.element.value, o.text()])).toEqual([
      ['text', 'Text Response'],
      ['image', 'Image Generation'],
    ])
    for (const model of ['gemini-1.5-pro', 'gemini-2.5-flash-preview-04-17', 'gemini-2.0-flash-lite']) {
      await wrapper.setProps({ modelValue: model })
      expect(typeSelect().exists()).toBe(false)
    }
  })

  it('starts at text, follows the picker, and goes back to text when a model is picked again', async () => {
    wrapper = mount(GeminiInterface, { props: { modelValue: 'gemini-2.0-flash', isExecuting: false } })
    expect(await typeAsked()).toBe('text')
    await typeSelect().setValue('image')
    expect(await typeAsked()).toBe('image')
    await wrapper.setProps({ isExecuting: true })
    expect(typeSelect().element.disabled).toBe(true)
    await wrapper.setProps({ isExecuting: false })
    await pick('gemini-1.5-flash')
    await pick('gemini-2.0-flash')
    expect(typeSelect().element.value).toBe('text')
    expect(await typeAsked()).toBe('text')
    expect(wrapper.emitted('update:modelValue')).toEqual([['gemini-1.5-flash'], ['gemini-2.0-flash']])
  })
})
