import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { FlowText, PAINT_FIRST_BYTES, useFlowStore } from './useFlowStore.js'
import { installFakeStorage } from '../test/fakeStorage.js'
import { captureConsole } from '../test/console.js'

let storage
let logs
beforeEach(() => {
  logs = captureConsole()
  storage = installFakeStorage()
  useFlowStore().flows.value = []
  useFlowStore().setCurrentFlow(null)
})
afterEach(() => storage.uninstall())

const flowRow = (id, name, data, t) => ({ id, name, data, created_at: t, updated_at: t })

describe('flow operations', () => {
  it('shares flows and currentFlow between callers', async () => {
    const a = useFlowStore()
    const b = useFlowStore()
    a.setCurrentFlow({ id: 'x', name: 'X', data: [] })
    expect(b.currentFlow.value).toEqual({ id: 'x', name: 'X', data: [] })
    await a.saveFlow({ id: 'x', name: 'X', data: [] })
    await a.loadFlows()
    expect(b.flows.value.map((f) => f.id)).toEqual(['x'])
  })

  it('sends compact JSON text of any data value, and the text a FlowText builds as it is', async () => {
    const { saveFlow, updateFlow } = useFlowStore()
    await saveFlow({ id: 'a', name: 'A', data: [] })
    await updateFlow('b', 'B', { nodes: [1, { k: 'v' }] })
    await updateFlow('c', 'C', new FlowText(() => '[{"built":true}]'))
    expect(storage.callsOf('save_flow').map((c) => c.args)).toEqual([
      { id: 'a', name: 'A', data: '[]' },
      { id: 'b', name: 'B', data: '{"nodes":[1,{"k":"v"}]}' },
      { id: 'c', name: 'C', data: '[{"built":true}]' },
    ])
  })

  it('loadFlows keeps the four summary fields in backend order and logs its lines', async () => {
    storage.flowRows.set('old', flowRow('old', 'Old', '[1]', 10))
    storage.flowRows.set('new', flowRow('new', 'New', '[2]', 20))
    const { loadFlows, flows } = useFlowStore()
    const list = await loadFlows()
    expect(list).toEqual([
      { id: 'new', name: 'New', updated_at: 20, created_at: 20 },
      { id: 'old', name: 'Old', updated_at: 10, created_at: 10 },
    ])
    expect(Object.keys(list[0])).toEqual(['id', 'name', 'updated_at', 'created_at'])
    expect(flows.value).toEqual(list)
    expect(storage.callsOf('get_all_flows_metadata')[0].args).toEqual({})
    expect(logs.texts()).toEqual(['loadFlows called', 'Invoking getAllFlowsMetadata command', 'getAllFlowsMetadata result:'])
  })

  it('a failed loadFlows leaves flows as they were', async () => {
    const { loadFlows, flows } = useFlowStore()
    flows.value = [{ id: 'keep', name: 'K', updated_at: 1, created_at: 1 }]
    storage.failWith('get_all_flows_metadata', 'Failed to lock database')
    await expect(loadFlows()).rejects.toBe('Failed to lock database')
    expect(flows.value.map((f) => f.id)).toEqual(['keep'])
    expect(logs.lines).toContainEqual(['error', 'Error loading flows:', 'Failed to lock database'])
  })

  it.each([
    ['a list', '[{"id":"n1"}]', [{ id: 'n1' }]],
    ['an object, unchecked', '{"a":1}', { a: 1 }],
  ])('loadFullFlow parses stored data holding %s', async (_, stored, parsed) => {
    storage.flowRows.set('f', flowRow('f', 'F', stored, 5))
    const flow = await useFlowStore().loadFullFlow('f')
    expect(flow).toEqual({ ...flowRow('f', 'F', null, 5), data: parsed })
    expect(logs.lines[0]).toEqual(['log', 'Loading full flow data for:', 'f'])
  })

  it('loadFullFlow of an unknown id resolves with null', async () => {
    expect(await useFlowStore().loadFullFlow('nope')).toBeNull()
    expect(await useFlowStore().getFlow('nope')).toBeNull()
  })

  it('loadFullFlow fails with the parse error when stored data is not JSON', async () => {
    storage.flowRows.set('bad', flowRow('bad', 'B', '{oops', 5))
    const err = await useFlowStore().loadFullFlow('bad').catch((e) => e)
    expect(err).toBeInstanceOf(SyntaxError)
    expect(logs.lines).toContainEqual(['error', 'Error loading full flow:', err])
  })

  it.each([
    ['saveFlow', (s) => s.saveFlow({ id: 'a', name: 'A', data: [] }), 'save_flow', 'Error saving flow:'],
    ['updateFlow', (s) => s.updateFlow('a', 'A', []), 'save_flow', 'Error updating flow:'],
    ['deleteFlow', (s) => s.deleteFlow('a'), 'delete_flow', 'Error deleting flow:'],
    ['loadFullFlow', (s) => s.loadFullFlow('a'), 'get_flow', 'Error loading full flow:'],
    ['getFlow', (s) => s.getFlow('a'), 'get_flow', 'Error getting flow:'],
  ])('%s passes the plain error text on and logs it', async (_, call, cmd, label) => {
    storage.failWith(cmd, 'FOREIGN KEY constraint failed')
    await expect(call(useFlowStore())).rejects.toBe('FOREIGN KEY constraint failed')
    expect(logs.lines).toContainEqual(['error', label, 'FOREIGN KEY constraint failed'])
  })

  it('a backend check failure reaches the caller as its text', async () => {
    await expect(useFlowStore().saveFlow({ id: 'a', name: '', data: [] })).rejects.toBe('Flow name cannot be empty')
  })

  it('deleteFlow sends the id and the row is gone', async () => {
    storage.flowRows.set('d', flowRow('d', 'D', '[]', 1))
    await useFlowStore().deleteFlow('d')
    expect(storage.callsOf('delete_flow')[0].args).toEqual({ id: 'd' })
    expect(storage.flowRows.has('d')).toBe(false)
  })
})

describe('save coalescing per flow id', () => {
  const sentData = () => storage.callsOf('save_flow').map((c) => c.args.data)

  it('holds later saves until the one in flight is answered, then sends only the newest', async () => {
    const gate = storage.hold('save_flow')
    const { updateFlow } = useFlowStore()
    const settled = []
    const track = (p, tag) => p.then(() => settled.push(tag))
    const first = track(updateFlow('f', 'F', [1]), 1)
    const second = track(updateFlow('f', 'F', [2]), 2)
    const third = track(updateFlow('f', 'F', [3]), 3)
    await flushPromises()
    expect(sentData()).toEqual(['[1]'])

    gate.releaseOne()
    await flushPromises()
    // [2] was replaced by [3] while it waited, so it is never sent.
    expect(sentData()).toEqual(['[1]', '[3]'])
    expect(settled).toEqual([1])

    gate.releaseAll()
    await Promise.all([first, second, third])
    expect(settled).toEqual([1, 2, 3])
    expect(JSON.parse(storage.flowRows.get('f').data)).toEqual([3])
  })

  it('captures the data at call time, not when the waiting save is sent', async () => {
    const gate = storage.hold('save_flow')
    const { updateFlow } = useFlowStore()
    const data = [{ text: 'a' }]
    const p1 = updateFlow('f', 'F', data)
    data[0].text = 'b'
    const p2 = updateFlow('f', 'F', data)
    data[0].text = 'c'
    gate.releaseAll()
    await Promise.all([p1, p2])
    expect(sentData()).toEqual(['[{"text":"a"}]', '[{"text":"b"}]'])
  })

  it('keeps different flows independent', async () => {
    const gate = storage.hold('save_flow')
    const { updateFlow } = useFlowStore()
    const pa = updateFlow('a', 'A', [1])
    const pb = updateFlow('b', 'B', [1])
    await flushPromises()
    expect(storage.callsOf('save_flow').map((c) => c.args.id)).toEqual(['a', 'b'])
    gate.releaseAll()
    await Promise.all([pa, pb])
  })

  it('rejects the callers of a failed save with its text and still sends the waiting one', async () => {
    const gate = storage.hold('save_flow')
    storage.failOnce('save_flow', 'disk I/O error', (a) => a.data === '[1]')
    const { updateFlow, saveFlow } = useFlowStore()
    const p1 = updateFlow('f', 'F', [1])
    const p2 = saveFlow({ id: 'f', name: 'F', data: [2] })
    gate.releaseAll()
    await expect(p1).rejects.toBe('disk I/O error')
    await expect(p2).resolves.toBeUndefined()
    expect(storage.flowRows.get('f').data).toBe('[2]')
    expect(logs.lines).toContainEqual(['error', 'Error updating flow:', 'disk I/O error'])
  })

  it('a replaced caller takes the outcome of the save that replaced it', async () => {
    const gate = storage.hold('save_flow')
    storage.failOnce('save_flow', 'database is locked', (a) => a.data === '[3]')
    const { updateFlow } = useFlowStore()
    const p1 = updateFlow('f', 'F', [1])
    const p2 = updateFlow('f', 'F', [2])
    const p3 = updateFlow('f', 'F', [3])
    gate.releaseAll()
    await expect(p1).resolves.toBeUndefined()
    await expect(p2).rejects.toBe('database is locked')
    await expect(p3).rejects.toBe('database is locked')
    expect(sentData()).toEqual(['[1]', '[3]'])
  })

  it('sends the next save at once after the lane has drained', async () => {
    const { updateFlow } = useFlowStore()
    await updateFlow('f', 'F', [1])
    await updateFlow('f', 'F', [2])
    expect(sentData()).toEqual(['[1]', '[2]'])
  })
})

describe('settings and chats', () => {
  it('saveSetting and getSetting log keys, never values', async () => {
    const { saveSetting, getSetting } = useFlowStore()
    expect(await saveSetting('openai_api_key', 'sk-secret')).toBeNull()
    expect(await getSetting('openai_api_key')).toBe('sk-secret')
    expect(await getSetting('never_saved')).toBeNull()
    await saveSetting('empty_key', '')
    expect(await getSetting('empty_key')).toBe('')
    expect(storage.callsOf('save_setting')[0].args).toEqual({ key: 'openai_api_key', value: 'sk-secret' })
    expect(JSON.stringify(logs.lines)).not.toContain('sk-secret')
    expect(logs.lines.slice(0, 4)).toEqual([
      ['log', 'Invoking save_setting command for key: openai_api_key'],
      ['log', 'save_setting command for openai_api_key completed successfully:', null],
      ['log', 'Invoking get_setting command for key: openai_api_key'],
      ['log', 'get_setting command for openai_api_key completed successfully:', 'Value present (not showing for security)'],
    ])
    expect(logs.lines).toContainEqual(['log', 'get_setting command for never_saved completed successfully:', 'No value found'])
  })

  it.each([
    ['saveSetting', (s) => s.saveSetting('k', 'v'), 'save_setting', 'Error in save_setting command for key k:'],
    ['getSetting', (s) => s.getSetting('k'), 'get_setting', 'Error in get_setting command for key k:'],
    ['getAllSettings', (s) => s.getAllSettings(), 'get_all_settings', 'Error in get_all_settings command:'],
  ])('%s logs the failure with its details and rethrows the text', async (_, call, cmd, label) => {
    storage.failWith(cmd, 'Error getting setting k: boom')
    await expect(call(useFlowStore())).rejects.toBe('Error getting setting k: boom')
    const i = logs.lines.findIndex((l) => l[1] === label)
    expect(logs.lines[i]).toEqual(['error', label, 'Error getting setting k: boom'])
    expect(logs.lines[i + 1]).toEqual([
      'error',
      'Error details:',
      { name: undefined, message: undefined, stack: undefined, cause: undefined },
    ])
  })

  it('chat operations send their argument objects', async () => {
    const ipc = installFakeStorage()
    Object.assign(ipc.handlers, {
      save_chat: () => null,
      get_chat: () => ({ id: 'c', messages: '[]' }),
      list_chats_for_flow: () => [],
      delete_chat: () => null,
    })
    const s = useFlowStore()
    await s.saveChat({ id: 'c', flowId: 'f', messages: '[{"role":"user"}]', extra: 1 })
    expect(await s.getChat('c')).toEqual({ id: 'c', messages: '[]' })
    expect(await s.listChatsForFlow('f')).toEqual([])
    await s.deleteChat('c')
    expect(ipc.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['save_chat', { id: 'c', flowId: 'f', messages: '[{"role":"user"}]' }],
      ['get_chat', { id: 'c' }],
      ['list_chats_for_flow', { flowId: 'f' }],
      ['delete_chat', { id: 'c' }],
    ])
  })
})

describe('saves and the frame that shows the edit', () => {
  let frames
  beforeEach(() => {
    frames = []
    vi.stubGlobal('requestAnimationFrame', (cb) => frames.push(cb))
  })
  afterEach(() => vi.unstubAllGlobals())
  const runFrame = () => frames.splice(0).forEach((cb) => cb(performance.now()))

  const long = 'x'.repeat(PAINT_FIRST_BYTES)

  it('sends a large save only after the next frame, with the state it was asked for', async () => {
    const { updateFlow } = useFlowStore()
    const data = [{ text: long }]
    const saved = updateFlow('f', 'F', data)
    data[0].text = 'later'
    await flushPromises()
    expect(storage.callsOf('save_flow')).toEqual([])
    runFrame()
    await saved
    expect(storage.callsOf('save_flow').map((c) => c.args.data)).toEqual([`[{"text":"${long}"}]`])
  })

  it('sends a small save at once, and keeps a later small save behind an earlier large one', async () => {
    const { updateFlow } = useFlowStore()
    const small = updateFlow('s', 'S', [1])
    await flushPromises()
    expect(storage.callsOf('save_flow').map((c) => c.args.id)).toEqual(['s'])
    await small

    const large = updateFlow('f', 'F', [long])
    const after = updateFlow('f', 'F', [2])
    await flushPromises()
    expect(storage.callsOf('save_flow').map((c) => c.args.id)).toEqual(['s'])
    runFrame()
    await Promise.all([large, after])
    expect(storage.callsOf('save_flow').map((c) => c.args.data.length)).toEqual([3, long.length + 4, 3])
    expect(storage.flowRows.get('f').data).toBe('[2]')
  })
})
