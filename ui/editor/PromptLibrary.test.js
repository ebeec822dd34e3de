import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import PromptLibrary from './PromptLibrary.vue'
import { installFakeStorage } from '../test/fakeStorage.js'
import { installFakeIpc } from '../test/ipc.js'
import { captureConsole } from '../test/console.js'

const CONFIG = '{"temperature":0.3,"maxTokens":1000,"topP":1,"frequencyPenalty":0,"presencePenalty":0}'
const row = (id, name, fields = {}) => ({
  id,
  name,
  prompt: `Prompt of ${name}`,
  model_provider: 'openai',
  model: 'gpt-4o',
  model_config: CONFIG,
  created_at: id,
  updated_at: id,
  ...fields,
})

let storage
let log
let wrapper

async function open(prompts = []) {
  storage = installFakeStorage({ prompts })
  wrapper = mount(PromptLibrary)
  await flushPromises()
  return wrapper
}

const items = () => wrapper.findAll('[data-testid="library-item"]')
const names = () => items().map((i) => i.find('.item-name').text())
const calls = (cmd) => storage.callsOf(cmd)

// A confirm that answers when the test says so, as the shell's does.
function holdConfirm() {
  const asked = []
  window.confirm = vi.fn(
    (message) =>
      new Promise((resolve) => {
        asked.push({ message, answer: resolve })
      }),
  )
  return asked
}

beforeEach(() => {
  log = captureConsole()
})

afterEach(() => {
  wrapper?.unmount()
  storage?.uninstall()
  delete window.confirm
})

describe('listing', () => {
  it('shows the empty state with its texts and no entries', async () => {
    await open()
    expect(items()).toHaveLength(0)
    const empty = wrapper.find('[data-testid="library-empty"]')
    expect(empty.text()).toContain('📚')
    expect(empty.text()).toContain('No saved prompts yet')
    expect(empty.find('.empty-hint').element.textContent).toBe('Click the 💾 button on a node to save it here.')
    expect(wrapper.find('h2').text()).toBe('Prompt Library')
    expect(wrapper.find('.library-subtitle').text()).toBe('Save and reuse your favorite prompts')
    expect(wrapper.find('[data-testid="library-close"]').attributes('title')).toBe('Close library')
    expect(log.texts()).toEqual(['PromptLibrary: Loading prompts from database'])
  })

  it('lists entries in the order received, their texts as text', async () => {
    await open([
      row(1, 'Old', { prompt: 'x'.repeat(100), model_provider: '' }),
      row(2, '<img src=x onerror="window.hacked=1">', { prompt: `${'y'.repeat(100)}z<b>bold</b>` }),
    ])
    expect(names()).toEqual(['<img src=x onerror="window.hacked=1">', 'Old'])
    const [fresh, old] = items()
    expect(fresh.find('img').exists()).toBe(false)
    expect(fresh.find('.item-preview').text()).toBe(`${'y'.repeat(100)}...`)
    expect(old.find('.item-preview').text()).toBe('x'.repeat(100))
    expect(old.find('.item-model').element.textContent).toBe(' - gpt-4o')
    expect(fresh.find('.item-model').element.textContent).toBe('openai - gpt-4o')
    expect(fresh.find('[data-testid="library-delete"]').text()).toBe('🗑️ Delete')
    expect(fresh.find('[data-testid="library-delete"]').attributes('title')).toBe('Remove prompt')
    expect(fresh.find('[data-testid="library-add"]').text()).toBe('Add to Flow')
    expect(fresh.find('[data-testid="library-add"]').attributes('title')).toBe('Add to flow')
    expect(wrapper.find('[data-testid="library-empty"]').exists()).toBe(false)
  })

  it('counts the preview in characters, never splitting one', async () => {
    await open([row(1, 'Emoji', { prompt: '😀'.repeat(100) }), row(2, 'More', { prompt: '😀'.repeat(101) })])
    const previews = items().map((i) => i.find('.item-preview').text())
    expect(previews).toEqual([`${'😀'.repeat(100)}...`, '😀'.repeat(100)])
  })

  it('shows an entry with a configuration that is not a JSON object, adding it without one', async () => {
    await open([
      row(1, 'Broken', { model_config: '{not json' }),
      row(2, 'List', { model_config: '[1,2]' }),
      row(3, 'Null', { model_config: 'null' }),
      row(4, 'Good'),
    ])
    expect(names()).toEqual(['Good', 'Null', 'List', 'Broken'])
    for (const item of items()) await item.find('[data-testid="library-add"]').trigger('click')
    const added = wrapper.emitted('add-node').map(([entry]) => [entry.name, entry.modelConfig])
    expect(added).toEqual([
      ['Good', JSON.parse(CONFIG)],
      ['Null', null],
      ['List', null],
      ['Broken', null],
    ])
    expect(log.lines.filter(([level]) => level === 'error')).toEqual([])
  })

  it('keeps the list as it was when the load fails', async () => {
    storage = installFakeStorage()
    storage.failWith('get_all_prompts', 'database is locked')
    wrapper = mount(PromptLibrary)
    await flushPromises()
    expect(items()).toHaveLength(0)
    expect(log.lines).toContainEqual(['error', 'PromptLibrary: Error loading prompts:', 'database is locked'])
  })

  it('"Add to Flow" hands over the entry, then closes', async () => {
    await open([row(7, 'Only', { model_provider: 'anthropic', model: 'claude' })])
    await items()[0].find('[data-testid="library-add"]').trigger('click')
    const order = Object.keys(wrapper.emitted())
    expect(order.filter((e) => e === 'add-node' || e === 'close')).toEqual(['add-node', 'close'])
    expect(wrapper.emitted('add-node')[0][0]).toEqual({
      id: 7,
      name: 'Only',
      prompt: 'Prompt of Only',
      modelProvider: 'anthropic',
      model: 'claude',
      modelConfig: JSON.parse(CONFIG),
    })
    await wrapper.find('[data-testid="library-close"]').trigger('click')
    expect(wrapper.emitted('close')).toHaveLength(2)
  })
})

describe('addPrompt', () => {
  const entry = {
    name: 'Summary',
    prompt: 'Summarise this.',
    modelProvider: 'ollama',
    model: 'llama3',
    modelConfig: { temperature: 1.2, maxTokens: 1000, topP: 1, frequencyPenalty: 0, presencePenalty: 0 },
  }

  it('stores the entry with compact JSON and shows it first after the reload', async () => {
    await open([row(1, 'Older')])
    await wrapper.vm.addPrompt(entry)
    await flushPromises()
    expect(calls('save_prompt').map((c) => c.args)).toEqual([
      {
        name: 'Summary',
        prompt: 'Summarise this.',
        modelProvider: 'ollama',
        model: 'llama3',
        modelConfig: '{"temperature":1.2,"maxTokens":1000,"topP":1,"frequencyPenalty":0,"presencePenalty":0}',
      },
    ])
    expect(calls('get_all_prompts')).toHaveLength(2)
    expect(names()).toEqual(['Summary', 'Older'])
  })

  it('resolves when the prompt was stored but the reload failed, and logs the failure', async () => {
    await open([row(1, 'Older')])
    storage.failOnce('get_all_prompts', 'disk I/O error')
    await expect(wrapper.vm.addPrompt(entry)).resolves.toBeUndefined()
    expect(storage.promptRows.map((p) => p.name)).toEqual(['Older', 'Summary'])
    expect(log.lines).toContainEqual(['error', 'PromptLibrary: Error loading prompts:', 'disk I/O error'])
    expect(names()).toEqual(['Older'])
  })

  it('rejects with the failure when the prompt cannot be stored', async () => {
    await open()
    storage.failOnce('save_prompt', 'database is locked')
    await expect(wrapper.vm.addPrompt(entry)).rejects.toBe('database is locked')
    expect(log.lines).toContainEqual(['error', 'PromptLibrary: Error saving prompt:', 'database is locked'])
    expect(calls('get_all_prompts')).toHaveLength(1)
  })

  it('never lets an older load replace a newer one', async () => {
    const answers = []
    const ipc = installFakeIpc({
      get_all_prompts: () => new Promise((resolve) => answers.push(resolve)),
      save_prompt: () => null,
    })
    storage = ipc
    wrapper = mount(PromptLibrary)
    const adding = wrapper.vm.addPrompt(entry)
    await flushPromises()
    expect(answers).toHaveLength(2)
    answers[1]([row(2, 'Summary'), row(1, 'Older')])
    await adding
    answers[0]([row(1, 'Older')])
    await flushPromises()
    expect(names()).toEqual(['Summary', 'Older'])
  })
})

describe('deleting', () => {
  const deleteButton = (i) => items()[i].find('[data-testid="library-delete"]')

  it('asks first and keeps the entry on "no"', async () => {
    await open([row(1, 'A'), row(2, 'B')])
    const asked = holdConfirm()
    await deleteButton(0).trigger('click')
    expect(asked.map((a) => a.message)).toEqual(['Are you sure you want to remove this prompt?'])
    asked[0].answer(false)
    await flushPromises()
    expect(names()).toEqual(['B', 'A'])
    expect(calls('delete_prompt')).toEqual([])
    expect(storage.promptRows).toHaveLength(2)
  })

  it('waits for the answer, then removes the entry at once without a reload', async () => {
    await open([row(1, 'A'), row(2, 'B')])
    const asked = holdConfirm()
    await deleteButton(0).trigger('click')
    // A second click while the question is open asks nothing more.
    await deleteButton(0).trigger('click')
    await flushPromises()
    expect(asked).toHaveLength(1)
    expect(calls('delete_prompt')).toEqual([])
    expect(names()).toEqual(['B', 'A'])

    asked[0].answer(true)
    await flushPromises()
    expect(calls('delete_prompt').map((c) => c.args)).toEqual([{ id: 2 }])
    expect(names()).toEqual(['A'])
    expect(calls('get_all_prompts')).toHaveLength(1)
    expect(storage.promptRows.map((p) => p.id)).toEqual([1])
  })

  it('keeps the entry and logs when the delete fails', async () => {
    await open([row(1, 'A')])
    window.confirm = () => Promise.resolve(true)
    storage.failOnce('delete_prompt', 'database is locked')
    await deleteButton(0).trigger('click')
    await flushPromises()
    expect(names()).toEqual(['A'])
    expect(log.lines).toContainEqual(['error', 'Error removing prompt:', 'database is locked'])
  })

  it('does not bring back an entry deleted while a load was under way', async () => {
    const answers = []
    storage = installFakeIpc({
      get_all_prompts: () => new Promise((resolve) => answers.push(resolve)),
      save_prompt: () => null,
      delete_prompt: () => null,
    })
    wrapper = mount(PromptLibrary)
    answers[0]([row(2, 'B'), row(1, 'A')])
    await flushPromises()
    window.confirm = () => Promise.resolve(true)
    const adding = wrapper.vm.addPrompt({ name: 'C', prompt: 'c', modelProvider: '', model: '', modelConfig: {} })
    await flushPromises()
    await deleteButton(1).trigger('click')
    await flushPromises()
    expect(names()).toEqual(['B'])
    // The reload read the table before the delete.
    answers[1]([row(3, 'C'), row(2, 'B'), row(1, 'A')])
    await adding
    await flushPromises()
    expect(names()).toEqual(['C', 'B'])
  })
})
