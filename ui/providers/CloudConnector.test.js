// The rows every cloud connector draws: model picker and status line.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { captureConsole } from '../test/console.js'
import OpenAIInterface from './openai/OpenAIInterface.vue'
import AnthropicInterface from './anthropic/AnthropicInterface.vue'
import GeminiInterface from './gemini/GeminiInterface.vue'
import PerplexityInterface from './perplexity/PerplexityInterface.vue'
import { connectorFor } from './providerComponents.js'

const CONNECTORS = [
  ['openai', OpenAIInterface, 'OpenAI is ready', ['gpt-4o-mini', 'gpt-4o', 'gpt-4.1-2025-04-14', 'gpt-4.1-nano-2025-04-14', 'dall-e-3', 'gpt-image-1']],
  ['anthropic', AnthropicInterface, 'Anthropic is ready', ['claude-3-7-sonnet-latest', 'claude-3-5-haiku-20241022', 'claude-3-5-sonnet-20241022', 'claude-3-5-sonnet-20240620']],
  [
    'gemini',
    GeminiInterface,
    'Gemini is ready',
    ['gemini-2.0-flash', 'gemini-2.0-flash-lite-preview-02-05', 'gemini-2.5-flash-preview-04-17', 'gemini-2.0-flash-lite', 'gemini-1.5-flash', 'gemini-1.5-flash-8b', 'gemini-1.5-pro'],
  ],
  ['perplexity', PerplexityInterface, 'Perplexity is ready', ['sonar-pro', 'sonar', 'r1-1776']],
]

let wrapper
beforeEach(() => captureConsole())
afterEach(() => wrapper?.unmount())

describe.each(CONNECTORS)('%s connector', (id, Component, readyText, models) => {
  it('is the one the prompt node is given for its provider', () => {
    expect(connectorFor(id)).toBe(Component)
  })

  const select = () => wrapper.find(`[data-testid="${id}-model-select"]`)
  const dot = () => wrapper.find(`[data-testid="${id}-status-dot"]`)
  const statusText = () => wrapper.find(`[data-testid="${id}-status-text"]`).text()

  it('offers a disabled placeholder then its catalogue models, and reports a pick', async () => {
    wrapper = mount(Component, { props: { modelValue: '', isExecuting: false } })
    const options = select().findAll('option')
    expect(options.map((o) => o.text())).toEqual(['Select a model', ...models])
    expect(options.map((o) => o.element.value)).toEqual(['', ...models])
    expect(options[0].element.disabled).toBe(true)
    await select().setValue(models[1])
    expect(wrapper.emitted('update:modelValue')).toEqual([[models[1]]])
    expect(wrapper.vm.isAvailable).toBe(true)
  })

  it('shows its ready text, then the executing state with the picker disabled', async () => {
    wrapper = mount(Component, { props: { modelValue: models[0], isExecuting: false } })
    expect(select().element.value).toBe(models[0])
    expect(statusText()).toBe(readyText)
    expect(dot().classes()).toContain('success')
    expect(dot().attributes('title')).toBe(readyText)
    expect(select().element.disabled).toBe(false)
    await wrapper.setProps({ isExecuting: true })
    expect(statusText()).toBe('Executing prompt...')
    expect(dot().classes()).toContain('executing')
    expect(dot().attributes('title')).toBe('Executing prompt...')
    expect(select().element.disabled).toBe(true)
  })

  it('keeps presses and clicks on the picker from the canvas', async () => {
    const seen = []
    const Host = defineComponent({
      render: () =>
        h('div', { onMousedown: () => seen.push('mousedown'), onMouseup: () => seen.push('mouseup'), onClick: () => seen.push('click') }, [
          h(Component, { modelValue: '', isExecuting: false }),
        ]),
    })
    wrapper = mount(Host)
    for (const type of ['mousedown', 'mouseup', 'click']) await select().trigger(type)
    expect(seen).toEqual([])
  })
})
