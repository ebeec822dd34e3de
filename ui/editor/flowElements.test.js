import { describe, expect, it } from 'vitest'
import {
  cleanFlowElements,
  normaliseFlowElements,
  normaliseSourceNodesInPlace,
  normalisePromptNodes,
  storedFlowElements,
} from './flowElements.js'
import { captureConsole } from '../test/console.js'

const NOW = 1_700_000_000_000
const DEFAULTS = { temperature: 0.7, maxTokens: 1000, topP: 1, frequencyPenalty: 0, presencePenalty: 0 }

const prompt = (id, data = {}, position = { x: 0, y: 0 }) => ({ id, type: 'prompt', position, data })
const source = (id, data = {}, position = { x: 0, y: 0 }) => ({ id, type: 'source', position, data })
const edge = (source, target, extra = {}) => ({ id: `edge-${source}-${target}`, source, target, type: 'default', ...extra })
const roundTrip = (list) => JSON.parse(JSON.stringify(cleanFlowElements(list, NOW)))

describe('load step', () => {
  it('turns positions into numbers and saves them whole, halves upwards', () => {
    const [loaded] = normaliseFlowElements([prompt('p', {}, { x: '12.6', y: null })], NOW)
    expect(loaded.position).toEqual({ x: 12.6, y: 0 })
    expect(roundTrip([loaded])[0].position).toEqual({ x: 13, y: 0 })

    const cases = [
      [{ x: 2.5, y: -2.5 }, { x: 3, y: -2 }],
      [{ x: 'abc' }, { x: 0, y: 0 }],
      [undefined, { x: 0, y: 0 }],
    ]
    for (const [position, saved] of cases) {
      expect(roundTrip(normaliseFlowElements([prompt('p', {}, position)], NOW))[0].position).toEqual(saved)
    }
  })

  it('fills prompt data and overlays a stored modelConfig on the defaults, keeping extra keys', () => {
    const stored = [prompt('p', { modelConfig: { temperature: 1.2, seed: 5 }, custom: 'kept' })]
    const [loaded] = normaliseFlowElements(stored, NOW)
    expect(loaded.data).toEqual({
      custom: 'kept',
      promptTemplate: '',
      response: '',
      modelProvider: '',
      selectedModel: '',
      isImage: false,
      label: 'AI Prompt',
      modelConfig: { ...DEFAULTS, temperature: 1.2, seed: 5 },
    })
    const [saved] = roundTrip([loaded])
    expect(saved.data.modelConfig).toEqual({ ...DEFAULTS, temperature: 1.2, seed: 5 })
  })

  it('sets a source response from its connection, judged on the stored list, whatever the edge type', () => {
    const stored = [
      source('a', { sourceText: 'alpha', response: 'stale' }),
      source('b', { sourceText: 'beta', response: 'stale', numSources: 0 }),
      prompt('p'),
      edge('a', 'p', { type: 'smoothstep' }),
    ]
    const [a, b] = normaliseFlowElements(stored, NOW)
    expect(a.data).toMatchObject({ sourceText: 'alpha', response: 'alpha', searchQuery: '', searchResults: [] })
    expect(b.data).toMatchObject({ response: '', numSources: 3, lastUpdated: NOW })
  })

  it('passes edges and unknown elements through, and loads anything but a list as empty', () => {
    const other = { id: 'note-1', type: 'sticky', position: { x: '5' }, data: { text: 'x' } }
    const bare = { id: 'x', weird: true }
    const e = edge('a', 'b', { style: { stroke: 'red' } })
    const loaded = normaliseFlowElements([other, bare, e], NOW)
    expect(loaded[0]).toBe(other)
    expect(loaded[1]).toBe(bare)
    expect(loaded[2]).toBe(e)
    for (const value of [null, {}, 'text', 3]) expect(normaliseFlowElements(value)).toEqual([])
  })
})

describe('save step', () => {
  it('keeps exactly the stored fields of a prompt node, in order, and drops in-memory ones', () => {
    const node = {
      ...prompt('p', {
        promptTemplate: 'hi',
        response: 'answer',
        label: '',
        modelProvider: 'openai',
        selectedModel: 'gpt-4o',
        modelConfig: { temperature: 1.2 },
        chainTriggered: true,
        executionAborted: false,
        details: { provider: 'openai' },
      }),
      selected: true,
      dimensions: { width: 800, height: 300 },
      computedPosition: { x: 1, y: 2, z: 0 },
    }
    const [saved] = roundTrip([node])
    expect(Object.keys(saved)).toEqual(['id', 'type', 'position', 'data'])
    expect(Object.keys(saved.data)).toEqual([
      'promptTemplate', 'response', 'responseDetails', 'isImage', 'label', 'modelProvider', 'selectedModel', 'modelConfig',
    ])
    expect(saved.data).toMatchObject({ responseDetails: {}, isImage: false, label: 'AI Prompt' })
    expect(saved.data.modelConfig).toEqual({ ...DEFAULTS, temperature: 1.2 })
  })

  it('leaves out a missing provider and model instead of inventing them', () => {
    const [saved] = roundTrip([prompt('p', {})])
    expect(saved.data).not.toHaveProperty('modelProvider')
    expect(saved.data).not.toHaveProperty('selectedModel')
  })

  it('saves a source response only while connected, and a fresh node without sourceType', () => {
    const fresh = source('s', { sourceType: 'text', sourceText: '', response: '', searchQuery: '', searchResults: [], numSources: 3 })
    const [savedFresh] = roundTrip([fresh])
    expect(savedFresh.data).toEqual({
      sourceText: '', response: '', searchQuery: '', searchResults: [], numSources: 3, lastUpdated: NOW,
    })

    const withText = source('s', { sourceText: 'abc', response: 'abc', searchResults: '' })
    expect(roundTrip([withText, prompt('p'), edge('s', 'p')])[0].data).toMatchObject({ response: 'abc', searchResults: [] })
    expect(roundTrip([withText, prompt('p')])[0].data.response).toBe('')
  })

  it("drops the canvas's live end-node references from edges and keeps every other edge field", () => {
    const a = prompt('a', { response: 'x'.repeat(1000) })
    const b = prompt('b')
    const graphEdge = { ...edge('a', 'b'), animated: true, class: 'flow-edge', selected: false, sourceHandle: 'a-output-1', sourceNode: a, targetNode: b }
    const [, , saved] = roundTrip([a, b, graphEdge])
    expect(saved).toEqual({
      id: 'edge-a-b', source: 'a', target: 'b', type: 'default', animated: true, class: 'flow-edge', selected: false, sourceHandle: 'a-output-1',
    })
  })

  it('round-trips: saved and loaded again gives the same nodes, edges and unknown elements', () => {
    const stored = [
      prompt('p', { promptTemplate: 't', response: 'r', modelProvider: 'ollama', selectedModel: 'llama3', isImage: false }, { x: 10.4, y: 20.5 }),
      source('s', { sourceText: 'src', lastUpdated: 42 }, { x: 1, y: 2 }),
      { id: 'note', type: 'sticky', data: { text: 'keep me' } },
      edge('s', 'p', { animated: true, data: {} }),
    ]
    const once = roundTrip(normaliseFlowElements(stored, NOW))
    const twice = roundTrip(normaliseFlowElements(once, NOW + 5))
    expect(twice).toEqual(once)
    expect(once[0].position).toEqual({ x: 10, y: 21 })
    expect(once[1].data).toMatchObject({ response: 'src', lastUpdated: 42 })
    expect(once[2]).toEqual(stored[2])
    expect(once[3]).toEqual(stored[3])
  })
})

describe('opening a flow', () => {
  it('reads the stored list, reporting data that is not a list', () => {
    const log = captureConsole()
    expect(storedFlowElements(null)).toEqual([])
    expect(storedFlowElements({ data: '' })).toEqual([])
    expect(storedFlowElements({ data: { a: 1 } })).toEqual([])
    expect(log.lines).toContainEqual(['error', 'Flow data is not an array, received:', 'object'])
    const list = [prompt('p')]
    expect(storedFlowElements({ data: list })).toBe(list)
  })

  it('finishes source nodes in place, keeping text typed while an Ollama flow waited', () => {
    const shown = normalisePromptNodes([
      prompt('p', { modelProvider: 'ollama' }),
      source('s', { sourceText: 'old' }),
      edge('s', 'p'),
    ])
    expect(shown[0].data.label).toBe('AI Prompt')
    const sourceData = shown[1].data
    sourceData.sourceText = 'typed meanwhile'
    normaliseSourceNodesInPlace(shown, NOW)
    expect(shown[1].data).toBe(sourceData)
    expect(sourceData).toMatchObject({ sourceText: 'typed meanwhile', response: 'typed meanwhile', numSources: 3, lastUpdated: NOW })
  })
})
