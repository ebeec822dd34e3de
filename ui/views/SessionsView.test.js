import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import SessionsView from './SessionsView.vue'
import { useFlowStore } from '../composables/useFlowStore.js'
import { installFakeStorage } from '../test/fakeStorage.js'
import { captureConsole } from '../test/console.js'

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/

let storage
let logs
let wrapper
let router

beforeEach(() => {
  logs = captureConsole()
  window.alert = vi.fn()
  window.confirm = vi.fn(async () => true)
  useFlowStore().setCurrentFlow(null)
})
afterEach(() => {
  wrapper?.unmount()
  storage?.uninstall()
  storage = undefined
})

const now = () => Math.floor(Date.now() / 1000)
const row = (id, name, data = '[]', t = now()) => ({ id, name, data, created_at: t, updated_at: t })

async function mountSessions(flows = [], { settle = true } = {}) {
  storage = storage ?? installFakeStorage({ flows })
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/sessions', component: SessionsView },
      { path: '/editor', component: { template: '<div>editor</div>' } },
    ],
  })
  router.push('/sessions')
  await router.isReady()
  wrapper = mount({ template: '<router-view />' }, { global: { plugins: [router] }, attachTo: document.body })
  if (settle) await flushPromises()
  return wrapper
}

const cards = () => wrapper.findAll('[data-testid="session-card"]')
const cardNames = () => cards().map((c) => c.get('.session-name').text())
const button = (root, text) => root.findAll('button').find((b) => b.text() === text)
const errorLabels = () => logs.lines.filter((l) => l[0] === 'error').map((l) => l[1])

describe('listing', () => {
  it('shows "Loading sessions..." until the list arrives, then the cards in store order', async () => {
    storage = installFakeStorage({ flows: [row('a', 'Alpha', '[]', now() - 120), row('b', 'Beta', '[]', now())] })
    const gate = storage.hold('get_all_flows_metadata')
    await mountSessions([], { settle: false })
    await flushPromises()
    expect(wrapper.text()).toContain('Loading sessions...')
    gate.releaseAll()
    await flushPromises()
    expect(cardNames()).toEqual(['Beta', 'Alpha'])
    expect(cards()[1].get('.session-meta').text()).toBe('Last modified: 2m ago')
    expect(cards()[0].findAll('button').map((b) => [b.text(), b.attributes('title')])).toEqual([
      ['✎', 'Edit name'],
      ['Open', undefined],
      ['Export', 'Export as JSON'],
      ['Delete', undefined],
    ])
  })

  it.each([
    ['no sessions', () => {}],
    ['a failed first load', () => storage.failWith('get_all_flows_metadata', 'Failed to lock database')],
  ])('shows the empty state with %s', async (_, arrange) => {
    storage = installFakeStorage()
    arrange()
    await mountSessions()
    expect(wrapper.text()).toContain('🔮')
    expect(button(wrapper, '➕Create Your First Flow')).toBeDefined()
    expect(wrapper.text()).not.toContain('Loading sessions...')
  })

  it('logs a failed load', async () => {
    storage = installFakeStorage()
    storage.failWith('get_all_flows_metadata', 'Failed to lock database')
    await mountSessions()
    expect(logs.lines).toContainEqual(['error', 'Failed to load sessions:', 'Failed to lock database'])
  })
})

describe('creating', () => {
  async function createNamed(name) {
    await button(wrapper, 'New Session').trigger('click')
    await wrapper.get('#session-name').setValue(name)
    await button(wrapper, 'Create').trigger('click')
    await flushPromises()
  }

  it('saves "[]" under a new id, opens the editor on it and logs each step', async () => {
    await mountSessions()
    await createNamed('Research')
    const [call] = storage.callsOf('save_flow')
    expect(call.args).toMatchObject({ name: 'Research', data: '[]' })
    expect(call.args.id).toMatch(UUID)
    expect(useFlowStore().currentFlow.value).toEqual({ id: call.args.id, name: 'Research', data: [] })
    expect(router.currentRoute.value.path).toBe('/editor')
    expect(logs.texts()).toEqual(
      expect.arrayContaining([
        'Creating new session with name:',
        'Creating new flow:',
        'Flow saved successfully',
        'Current flow set, redirecting to editor',
      ]),
    )
    const order = ['Creating new session with name:', 'Creating new flow:', 'Flow saved successfully', 'Current flow set, redirecting to editor']
    const idx = order.map((t) => logs.texts().indexOf(t))
    expect(idx).toEqual([...idx].sort((a, b) => a - b))
  })

  it('alerts the failure text and keeps the dialog open', async () => {
    await mountSessions()
    storage.failWith('save_flow', 'database is locked')
    await createNamed('X')
    expect(window.alert).toHaveBeenCalledWith('Failed to create session: database is locked')
    expect(errorLabels()).toContain('Failed to create session:')
    expect(wrapper.find('.modal-overlay').exists()).toBe(true)
    expect(router.currentRoute.value.path).toBe('/sessions')
    expect(useFlowStore().currentFlow.value).toBeNull()
  })
})

describe('renaming', () => {
  const DATA = '[{"id":"n1","type":"source"}]'

  async function startRename() {
    await mountSessions([row('a', 'Alpha', DATA), row('b', 'Beta')])
    const alpha = cards().find((c) => c.text().includes('Alpha'))
    await alpha.get('.session-name').trigger('click')
    await flushPromises()
    return alpha
  }

  it('focuses and selects the name, saves the typed name with the stored data on Enter', async () => {
    const card = await startRename()
    const input = card.get('input').element
    expect(document.activeElement).toBe(input)
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 5])
    await card.get('input').setValue(' Alpha 2 ')
    await card.get('input').trigger('keydown', { key: 'Enter' })
    await card.get('input').trigger('blur')
    await flushPromises()
    expect(storage.callsOf('save_flow').map((c) => c.args)).toEqual([{ id: 'a', name: ' Alpha 2 ', data: DATA }])
    expect(card.find('input').exists()).toBe(false)
    expect(card.get('.session-name').text()).toBe('Alpha 2')
  })

  it.each([
    ['a blank name', '   '],
    ['the same name', 'Alpha'],
  ])('saves nothing for %s', async (_, typed) => {
    const card = await startRename()
    await card.get('input').setValue(typed)
    await card.get('input').trigger('blur')
    await flushPromises()
    expect(storage.callsOf('save_flow')).toHaveLength(0)
    expect(card.get('.session-name').text()).toBe('Alpha')
  })

  it('Escape ends editing without saving', async () => {
    const card = await startRename()
    await card.get('input').setValue('Other')
    await card.get('input').trigger('keydown', { key: 'Escape' })
    await flushPromises()
    expect(storage.callsOf('save_flow')).toHaveLength(0)
    expect(card.get('.session-name').text()).toBe('Alpha')
  })

  it('shows the old name again when the save fails', async () => {
    const card = await startRename()
    storage.failWith('save_flow', 'disk I/O error')
    await card.get('input').setValue('Renamed')
    await card.get('input').trigger('blur')
    await flushPromises()
    expect(card.get('.session-name').text()).toBe('Alpha')
    expect(logs.lines).toContainEqual(['error', 'Failed to update session name:', 'disk I/O error'])
  })

  it('editing one entry ends editing of another, discarding its text', async () => {
    const alpha = await startRename()
    await alpha.get('input').setValue('Unsaved')
    const beta = cards().find((c) => c.text().includes('Beta'))
    await beta.get('.edit-btn').trigger('click')
    await flushPromises()
    expect(wrapper.findAll('input.name-input')).toHaveLength(1)
    expect(alpha.find('input').exists()).toBe(false)
  })
})

describe('opening, exporting, deleting', () => {
  it('opens a session with its parsed elements in the editor', async () => {
    await mountSessions([row('a', 'Alpha', '[{"id":"n1"}]')])
    await button(cards()[0], 'Open').trigger('click')
    await flushPromises()
    expect(useFlowStore().currentFlow.value).toMatchObject({ id: 'a', name: 'Alpha', data: [{ id: 'n1' }] })
    expect(router.currentRoute.value.path).toBe('/editor')
  })

  it('stays on the page when opening fails', async () => {
    await mountSessions([row('a', 'Alpha')])
    storage.failWith('get_flow', 'database is locked')
    await button(cards()[0], 'Open').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/sessions')
    expect(logs.lines).toContainEqual(['error', 'Error opening session:', 'database is locked'])
  })

  it('exports the pretty JSON of name and data through a clicked download link', async () => {
    await mountSessions([row('a', 'My Flow', '[{"id":"n1","data":{"tags":[],"meta":{}}}]')])
    let blob
    URL.createObjectURL = vi.fn((b) => ((blob = b), 'blob:quillory/1'))
    URL.revokeObjectURL = vi.fn()
    const clicked = []
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function () {
      clicked.push({ href: this.href, download: this.download, attached: document.body.contains(this) })
    })
    await button(cards()[0], 'Export').trigger('click')
    await flushPromises()
    expect(clicked).toEqual([{ href: 'blob:quillory/1', download: 'My Flow.json', attached: true }])
    expect(document.querySelector('a[download]')).toBeNull()
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:quillory/1')
    expect(blob.type).toBe('application/json')
    expect(await blob.text()).toBe(
      '{\n  "name": "My Flow",\n  "data": [\n    {\n      "id": "n1",\n      "data": {\n        "tags": [],\n        "meta": {}\n      }\n    }\n  ]\n}',
    )
  })

  it('logs a failed export and shows nothing', async () => {
    await mountSessions([row('a', 'Alpha')])
    storage.failWith('get_flow', 'database is locked')
    await button(cards()[0], 'Export').trigger('click')
    await flushPromises()
    expect(logs.lines).toContainEqual(['error', 'Error exporting session:', 'database is locked'])
    expect(window.alert).not.toHaveBeenCalled()
  })

  it('deletes only after a yes and reloads the list', async () => {
    await mountSessions([row('a', 'Alpha'), row('b', 'Beta')])
    const beta = cards().find((c) => c.text().includes('Beta'))
    await button(beta, 'Delete').trigger('click')
    await flushPromises()
    expect(window.confirm).toHaveBeenCalledWith('Are you sure you want to delete this session?')
    expect(storage.callsOf('delete_flow')[0].args).toEqual({ id: 'b' })
    expect(cardNames()).toEqual(['Alpha'])
  })

  it('a no leaves the session and the list untouched', async () => {
    await mountSessions([row('a', 'Alpha')])
    window.confirm = vi.fn(async () => false)
    await button(cards()[0], 'Delete').trigger('click')
    await flushPromises()
    expect(storage.callsOf('delete_flow')).toHaveLength(0)
    expect(storage.callsOf('get_all_flows_metadata')).toHaveLength(1)
  })

  it('a failed delete is logged and the list is not reloaded', async () => {
    await mountSessions([row('a', 'Alpha')])
    storage.failWith('delete_flow', 'FOREIGN KEY constraint failed')
    await button(cards()[0], 'Delete').trigger('click')
    await flushPromises()
    expect(logs.lines).toContainEqual(['error', 'Failed to delete session:', 'FOREIGN KEY constraint failed'])
    expect(storage.callsOf('get_all_flows_metadata')).toHaveLength(1)
    expect(cardNames()).toEqual(['Alpha'])
  })
})

describe('importing', () => {
  async function choose(text) {
    const input = wrapper.get('[data-testid="import-file"]')
    const file = new File([text], 'session.json', { type: 'application/json' })
    Object.defineProperty(input.element, 'files', { value: [file], configurable: true })
    const cleared = vi.fn()
    Object.defineProperty(input.element, 'value', { set: cleared, get: () => 'C:\\fakepath\\session.json', configurable: true })
    await input.trigger('change')
    await flushPromises()
    return { cleared }
  }

  it.each([
    ['elements', [{ id: 'n1', type: 'prompt' }]],
    ['an empty list', []],
  ])('stores a new session from a file with %s, reloads and clears the chooser', async (_, data) => {
    await mountSessions([row('a', 'Alpha')])
    const { cleared } = await choose(JSON.stringify({ name: 'Imported', data, extra: true }))
    const [call] = storage.callsOf('save_flow')
    expect(call.args).toEqual({ id: expect.stringMatching(UUID), name: 'Imported', data: JSON.stringify(data) })
    expect(cardNames()).toEqual(['Imported', 'Alpha'])
    expect(cleared).toHaveBeenCalledWith('')
    expect(window.alert).toHaveBeenCalledWith('Session imported successfully!')
  })

  it.each([
    ['data missing', '{"name":"X"}', 'Invalid session file format'],
    ['data an empty text', '{"name":"X","data":""}', 'Invalid session file format'],
    ['name zero', '{"name":0,"data":[]}', 'Invalid session file format'],
    ['a null document', 'null', 'Invalid session file format'],
    ['not JSON', 'not json', (() => { try { JSON.parse('not json') } catch (e) { return e.message } })()],
  ])('alerts the failure for %s and keeps the selection', async (_, text, reason) => {
    await mountSessions()
    const { cleared } = await choose(text)
    expect(window.alert).toHaveBeenCalledWith('Failed to import session: ' + reason)
    expect(errorLabels()).toContain('Failed to import session:')
    expect(storage.callsOf('save_flow')).toHaveLength(0)
    expect(cleared).not.toHaveBeenCalled()
  })

  it('alerts the backend text when the save fails', async () => {
    await mountSessions()
    storage.failWith('save_flow', 'database is locked')
    await choose('{"name":"X","data":[]}')
    expect(window.alert).toHaveBeenCalledWith('Failed to import session: database is locked')
  })

  it('an export read back by import gives a second session with the same name and elements', async () => {
    const DATA = '[{"id":"n1","data":{"text":"é ✓"}}]'
    await mountSessions([row('a', 'Alpha', DATA)])
    let blob
    URL.createObjectURL = vi.fn((b) => ((blob = b), 'blob:x'))
    URL.revokeObjectURL = vi.fn()
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {})
    await button(cards()[0], 'Export').trigger('click')
    await flushPromises()
    await choose(await blob.text())
    const copies = [...storage.flowRows.values()].filter((f) => f.name === 'Alpha')
    expect(copies).toHaveLength(2)
    expect(copies[0].id).not.toBe(copies[1].id)
    expect(copies[1].data).toBe(DATA)
  })
})
