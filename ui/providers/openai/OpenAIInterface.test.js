// The OpenAI connector's image-size picker and what its generate asks for.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { captureConsole } from '../../test/console.js'
import OpenAIInterface from './OpenAIInterface.vue'
import { generateOpenAI } from './openaiGenerate.js'

vi.mock('./openaiGenerate.js', () => ({ generateOpenAI: vi.fn(async () => ({ text: 'ok' })) }))

let wrapper
beforeEach(() => captureConsole())
afterEach(() => {
  wrapper?.unmount()
  vi.mocked(generateOpenAI).mockClear()
})

const mountWith = (modelValue, isExecuting = false) => {
  wrapper = mount(OpenAIInterface, { props: { modelValue, isExecuting } })
  return wrapper
}
const sizeSelect = () => wrapper.find('[data-testid="openai-size-select"]')
const sizeAsked = async () => {
  await wrapper.vm.generate('p', 'c')
  return vi.mocked(generateOpenAI).mock.lastCall[0].size
}

describe('image size', () => {
  it('is offered only for the image models, with each model’s sizes by label', async () => {
    mountWith('gpt-4o')
    expect(sizeSelect().exists()).toBe(false)
    await wrapper.setProps({ modelValue: 'dall-e-3' })
    expect(wrapper.text()).toContain('Image Size:')
    expect(sizeSelect().findAll('option').map((o) => [o.element.value, o.text()])).toEqual([
      ['1024x1024', '1:1 Square (1024x1024)'],
      ['1024x1792', '9:16 Portrait (1024x1792)'],
      ['1792x1024', '16:9 Landscape (1792x1024)'],
    ])
    await wrapper.setProps({ modelValue: 'gpt-image-1' })
    expect(sizeSelect().findAll('option').map((o) => [o.element.value, o.text()])).toEqual([
      ['1024x1024', '1:1 Square (1024x1024)'],
      ['1024x1536', '2:3 Portrait (1024x1536)'],
      ['1536x1024', '3:2 Landscape (1536x1024)'],
      ['auto', 'Auto (Based on content)'],
    ])
    await wrapper.setProps({ isExecuting: true })
    expect(sizeSelect().element.disabled).toBe(true)
  })

  it.each([
    ['a node restored with dall-e-3', 'dall-e-3', [], '1024x1024'],
    ['a node restored with gpt-image-1', 'gpt-image-1', [], '1024x1536'],
    ['a new node picking gpt-image-1 first', '', ['gpt-image-1'], '1024x1536'],
    ['dall-e-3 after gpt-image-1 at 1536x1024', 'gpt-image-1', ['1536x1024', 'dall-e-3'], '1024x1024'],
    ['gpt-image-1 after dall-e-3 at 1024x1024', 'dall-e-3', ['1024x1024', 'gpt-image-1'], '1024x1024'],
    ['gpt-image-1 after dall-e-3 at 1792x1024', 'dall-e-3', ['1792x1024', 'gpt-image-1'], '1024x1536'],
    ['gpt-image-1 after a text model', 'gpt-image-1', ['auto', 'gpt-4o', 'gpt-image-1'], '1024x1024'],
  ])('%s asks for %s', async (_, start, steps, expected) => {
    mountWith(start)
    for (const step of steps) {
      if (step.includes('x') || step === 'auto') await sizeSelect().setValue(step)
      else await wrapper.setProps({ modelValue: step })
    }
    expect(await sizeAsked()).toBe(expected)
    expect(sizeSelect().element.value).toBe(expected)
  })
})

describe('generate', () => {
  it('hands the node’s model, the texts and whether it is an image model to the request', async () => {
    mountWith('gpt-image-1')
    await wrapper.vm.generate('Draw.', 'ctx')
    expect(vi.mocked(generateOpenAI).mock.lastCall[0]).toEqual({
      model: 'gpt-image-1',
      size: '1024x1536',
      prompt: 'Draw.',
      context: 'ctx',
      isImage: true,
    })
    await wrapper.setProps({ modelValue: 'gpt-4o' })
    await wrapper.vm.generate('Say.')
    expect(vi.mocked(generateOpenAI).mock.lastCall[0]).toMatchObject({ model: 'gpt-4o', context: '', isImage: false })
  })
})
