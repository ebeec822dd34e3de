import { describe, expect, it, vi } from 'vitest'
import { reactive } from 'vue'
import { cleanFlowElements } from './flowElements.js'
import { createFlowSerialiser } from './flowElementsJson.js'

const NOW = 1_700_000_000_000

function graph() {
  return [
    { id: 's1', type: 'source', position: { x: 1.4, y: 2 }, data: { sourceText: 'alpha', searchResults: [{ url: 'u' }] } },
    { id: 's2', type: 'source', position: { x: 0, y: 0 }, data: { sourceText: 'beta', lastUpdated: 5 } },
    {
      id: 'p1',
      type: 'prompt',
      position: { x: 3, y: 4 },
      data: { promptTemplate: 'Sum up', response: 'r', modelConfig: { temperature: 0.2 }, responseDetails: { n: 1 } },
    },
    { id: 'e1', source: 's1', target: 'p1', type: 'default', data: { weight: 1 }, style: { stroke: '#fff' } },
    { id: 'note', type: 'note', label: 'kept as it is', extra: [1, [2, { deep: true }]] },
  ]
}

// Every step changes the list in some way a save must see.
const steps = [
  ['text typed in a source', (l) => { l[0].data.sourceText += 'x' }],
  ['nested list grown in place', (l) => { l[0].data.searchResults.push({ url: 'v' }) }],
  ['nested value changed in place', (l) => { l[0].data.searchResults[0].url = 'w' }],
  ['model config changed in place', (l) => { l[2].data.modelConfig.temperature = 0.9 }],
  ['edge data changed in place', (l) => { l[3].data.weight = 2 }],
  ['edge style replaced', (l) => { l[3].style = { stroke: '#000' } }],
  ['key order changed', (l) => { const { label } = l[4]; delete l[4].label; l[4].label = label }],
  ['deep value in an unknown element', (l) => { l[4].extra[1][1].deep = false }],
  ['position moved', (l) => { l[2].position.x = 7.6 }],
  ['a source gains its first edge', (l) => { l.push({ id: 'e2', source: 's2', target: 'p1' }) }],
  ['the edge is removed again', (l) => { l.pop() }],
  ['a field becomes undefined', (l) => { l[2].data.selectedModel = undefined }],
  ['a field gets a value', (l) => { l[2].data.selectedModel = 'm' }],
  ['zero turns into minus zero', (l) => { l[4].extra[0] = -0 }],
  ['an element is replaced by a copy', (l) => { l[1] = structuredClone(l[1]) }],
  ['lastUpdated dropped (takes the save time)', (l) => { delete l[1].data.lastUpdated }],
]

describe('flow serialiser', () => {
  it('gives exactly the text of the cleaned list after every kind of change', () => {
    const { serialise } = createFlowSerialiser()
    const list = graph()
    expect(serialise(list, NOW)).toBe(JSON.stringify(cleanFlowElements(list, NOW)))
    let now = NOW
    for (const [name, change] of steps) {
      change(list)
      now += 1000
      expect(serialise(list, now), name).toBe(JSON.stringify(cleanFlowElements(list, now)))
    }
  })

  it('follows changes made through reactive proxies, and reuses the text of untouched elements', () => {
    const { serialise } = createFlowSerialiser()
    const list = reactive(graph())
    serialise(list, NOW)
    const spy = vi.spyOn(JSON, 'stringify')
    try {
      list[0].data.sourceText = 'changed'
      list[3].data.weight = 3
      expect(JSON.parse(serialise(list, NOW))).toEqual(JSON.parse(JSON.stringify(cleanFlowElements(list, NOW))))
      // Only the two changed elements were stringified again (the call above
      // for the expectation is the third).
      expect(spy).toHaveBeenCalledTimes(3)
    } finally {
      spy.mockRestore()
    }
  })

  it('stringifies values that are not plain data every time', () => {
    const { serialise } = createFlowSerialiser()
    const when = new Date(0)
    const outside = { n: 1 }
    const held = { toJSON: () => outside.n }
    const list = [
      { id: 'a', type: 'note', when },
      { id: 'b', type: 'note', held },
      { id: 'c', type: 'note', map: new Map([[1, 2]]) },
      null,
      undefined,
    ]
    expect(serialise(list, NOW)).toBe(JSON.stringify(cleanFlowElements(list, NOW)))
    when.setTime(86_400_000)
    outside.n = 2
    expect(serialise(list, NOW)).toBe(JSON.stringify(cleanFlowElements(list, NOW)))
    expect(serialise(list, NOW)).toContain('"held":2')
  })

  it('fails on a cycle as JSON.stringify does', () => {
    const { serialise } = createFlowSerialiser()
    const data = { weight: 1 }
    data.self = data
    expect(() => serialise([{ id: 'e', source: 'a', target: 'b', data }], NOW)).toThrow(TypeError)
  })

  it('cleans the list when prepared, not when the text is made', () => {
    const { prepare } = createFlowSerialiser()
    const list = graph()
    const expected = JSON.stringify(cleanFlowElements(list, NOW))
    const build = prepare(list, NOW)
    list[2] = { id: 'p9', type: 'prompt', data: {} }
    expect(build()).toBe(expected)
  })
})
