import { describe, expect, it, vi } from 'vitest'
import {
  assembleContext,
  clearDownstreamResponses,
  collectDownstream,
  executeChain,
  propagateDownstream,
} from './chain.js'
import { captureConsole } from '../test/console.js'

// A graph from "A>B" edge specs; nodes in the given order, prompt unless listed as source.
function makeGraph(nodeIds, edgeSpecs, { sources = {}, responses = {} } = {}) {
  const nodes = nodeIds.map((id) =>
    id in sources
      ? { id, type: 'source', data: { sourceText: sources[id], response: sources[id] } }
      : { id, type: 'prompt', data: { response: responses[id] ?? '' } },
  )
  const edges = edgeSpecs.map((pair) => {
    const [source, target] = pair.split('>')
    return { id: `edge-${source}-${target}`, source, target }
  })
  const canvas = {
    findNode: (id) => nodes.find((n) => n.id === id),
    getIncomers: (id) => nodes.filter((n) => edges.some((e) => e.target === id && e.source === n.id)),
    getEdges: () => edges,
  }
  return { nodes, edges, canvas, node: (id) => canvas.findNode(id) }
}

// Fake prompt nodes: running one records it, reads its context and answers.
function makeRunner(graph, answer = (id) => `answer ${id}`) {
  const runs = []
  const contexts = {}
  const registry = new Map()
  const run = (id) => async () => {
    runs.push(id)
    contexts[id] = assembleContext(graph.canvas, id)
    const result = await answer(id)
    graph.node(id).data.response = result
  }
  for (const n of graph.nodes) if (n.type === 'prompt') registry.set(n.id, { executePrompt: run(n.id) })
  return { runs, contexts, registry: { getNode: (id) => registry.get(id) }, entries: registry, run }
}

async function chainFrom(graph, runner, startId = 'A', { canExecute = true } = {}) {
  const events = []
  const processed = new Set()
  await executeChain(
    { nodeId: startId, canvas: graph.canvas, registry: runner.registry, processed },
    {
      canExecute: () => canExecute,
      getData: () => graph.node(startId).data,
      executePrompt: runner.run(startId),
      emit: (e) => events.push(e),
    },
  )
  return { events, processed }
}

describe('assembleContext', () => {
  it('is empty without inputs, and a source text makes one numbered block before the prompt line', () => {
    const g = makeGraph(['S', 'A', 'B'], ['S>B'], { sources: { S: 'abc' } })
    expect(assembleContext(g.canvas, 'A')).toBe('')
    expect(assembleContext(g.canvas, 'B')).toBe('Context Source 1:\nabc\n\nCurrent prompt:\n')
    expect(assembleContext(g.canvas, 'missing')).toBe('')
  })

  it('drops empty texts, counts an input once, and follows node order rather than edge order', () => {
    const g = makeGraph(['P1', 'E', 'S', 'T'], ['S>T', 'E>T', 'P1>T', 'S>T'], {
      sources: { S: 'line 1\nline 2', E: '' },
      responses: { P1: 'Error: it broke' },
    })
    expect(assembleContext(g.canvas, 'T')).toBe(
      'Context Source 1:\nError: it broke\n\nContext Source 2:\nline 1\nline 2\n\nCurrent prompt:\n',
    )
  })

  it('takes nothing from a node that is neither prompt nor source', () => {
    const g = makeGraph(['A', 'B'], ['A>B'])
    g.node('A').type = 'sticky'
    g.node('A').data.response = 'x'
    expect(assembleContext(g.canvas, 'B')).toBe('')
  })
})

describe('collectDownstream and clearDownstreamResponses', () => {
  it('walks breadth-first in edge order, the start included only on a cycle', () => {
    expect(collectDownstream(makeGraph([], ['A>D', 'A>B', 'B>D', 'D>E']).edges, 'A')).toEqual(['D', 'B', 'E'])
    expect(collectDownstream(makeGraph([], ['A>B', 'B>A']).edges, 'A')).toEqual(['B', 'A'])
    expect(collectDownstream([], 'A')).toEqual([])
  })

  it('empties every reachable answer in place, its own only on a path back', () => {
    const g = makeGraph(['A', 'B', 'C', 'X'], ['A>B', 'B>C', 'A>ghost'], { responses: { A: 'a', B: 'b', C: 'c', X: 'x' } })
    clearDownstreamResponses(g.canvas, 'A')
    expect(g.nodes.map((n) => n.data.response)).toEqual(['a', '', '', 'x'])

    const cycle = makeGraph(['A', 'B'], ['A>B', 'B>A'], { responses: { A: 'a', B: 'b' } })
    clearDownstreamResponses(cycle.canvas, 'A')
    expect(cycle.nodes.map((n) => n.data.response)).toEqual(['', ''])
  })
})

describe('executeChain', () => {
  it('A → B → C runs all three in one pass and ends after a pass without progress', async () => {
    const log = captureConsole()
    const g = makeGraph(['A', 'B', 'C'], ['A>B', 'B>C'], { responses: { B: 'old', C: 'old' } })
    const runner = makeRunner(g)
    const { events, processed } = await chainFrom(g, runner)
    expect(runner.runs).toEqual(['A', 'B', 'C'])
    expect(events).toEqual(['executionStart', 'executionEnd'])
    expect([...processed]).toEqual(['A', 'B', 'C'])
    expect(runner.contexts.C).toBe('Context Source 1:\nanswer B\n\nCurrent prompt:\n')
    expect(log.texts().filter((t) => t === 'Executing node:')).toHaveLength(2)
  })

  it('with A → D, A → B, B → D lists D first, runs B in the first pass and D in the second', async () => {
    const log = captureConsole()
    const g = makeGraph(['A', 'B', 'D'], ['A>D', 'A>B', 'B>D'])
    const runner = makeRunner(g)
    await chainFrom(g, runner)
    expect(runner.runs).toEqual(['A', 'B', 'D'])
    expect(log.lines).toContainEqual(['log', 'Downstream nodes to process:', ['D', 'B']])
    const order = log.lines.filter(([, t]) => t === 'Node waiting for inputs to complete:' || t === 'Executing node:')
    expect(order.map(([, t, id]) => `${t} ${id}`)).toEqual([
      'Node waiting for inputs to complete: D',
      'Executing node: B',
      'Executing node: D',
    ])
    expect(runner.contexts.D).toBe('Context Source 1:\nanswer A\n\nContext Source 2:\nanswer B\n\nCurrent prompt:\n')
  })

  it('counts a source input by its text, and never runs a node fed by a prompt outside the chain', async () => {
    captureConsole()
    const g = makeGraph(['A', 'S', 'E', 'X', 'B', 'C', 'D'], ['A>B', 'S>B', 'A>C', 'E>C', 'A>D', 'X>D'], {
      sources: { S: 'text', E: '' },
      responses: { X: 'answered elsewhere' },
    })
    const runner = makeRunner(g)
    await chainFrom(g, runner)
    expect(runner.runs).toEqual(['A', 'B'])
  })

  it('passes an error answer on as context, and a node that throws still counts as processed', async () => {
    const log = captureConsole()
    const g = makeGraph(['A', 'B', 'C', 'T', 'U'], ['A>B', 'B>C', 'A>T', 'T>U'])
    const runner = makeRunner(g, (id) => (id === 'B' ? 'Error: provider down' : `answer ${id}`))
    runner.entries.set('T', { executePrompt: vi.fn().mockRejectedValue(new Error('boom')) })
    const { events, processed } = await chainFrom(g, runner)
    expect(runner.runs).toEqual(['A', 'B', 'C'])
    expect(runner.contexts.C).toBe('Context Source 1:\nError: provider down\n\nCurrent prompt:\n')
    expect(processed.has('T')).toBe(true)
    expect(log.lines.some(([level, t, id]) => level === 'error' && t === 'Error executing node:' && id === 'T')).toBe(true)
    expect(events).toEqual(['executionStart', 'executionEnd'])
  })

  it('a stop while B runs lets B finish, starts nothing more and still ends the chain', async () => {
    const log = captureConsole()
    const g = makeGraph(['A', 'B', 'C'], ['A>B', 'B>C'])
    const runner = makeRunner(g, (id) => {
      if (id === 'B') g.node('A').data.executionAborted = true
      return `answer ${id}`
    })
    const { events } = await chainFrom(g, runner)
    expect(runner.runs).toEqual(['A', 'B'])
    expect(g.node('B').data.response).toBe('answer B')
    expect(log.texts()).toContain('Execution aborted')
    expect(events).toEqual(['executionStart', 'executionEnd'])
  })

  it('on a cycle A → B → A empties both answers, runs A then B, and ends', async () => {
    captureConsole()
    const g = makeGraph(['A', 'B'], ['A>B', 'B>A'], { responses: { A: 'a', B: 'b' } })
    const seen = []
    const runner = makeRunner(g, (id) => {
      seen.push(g.nodes.map((n) => n.data.response))
      return `answer ${id}`
    })
    await chainFrom(g, runner)
    expect(runner.runs).toEqual(['A', 'B'])
    expect(seen[0]).toEqual(['', ''])
  })

  it('skips unregistered nodes silently, and does nothing at all when the node cannot run', async () => {
    const log = captureConsole()
    const g = makeGraph(['A', 'B'], ['A>B'])
    const runner = makeRunner(g)
    runner.entries.delete('B')
    await chainFrom(g, runner)
    expect(runner.runs).toEqual(['A'])
    expect(log.texts()).not.toContain('Node instance not found in registry:')

    const idle = await chainFrom(g, makeRunner(g), 'A', { canExecute: false })
    expect(idle.events).toEqual([])
  })

  it('reports a failure of its own run and still emits executionEnd', async () => {
    const log = captureConsole()
    const g = makeGraph(['A'], [])
    const events = []
    await executeChain(
      { nodeId: 'A', canvas: g.canvas, registry: { getNode: () => undefined }, processed: new Set() },
      { canExecute: () => true, getData: () => g.node('A').data, executePrompt: () => Promise.reject(new Error('x')), emit: (e) => events.push(e) },
    )
    expect(events).toEqual(['executionStart', 'executionEnd'])
    expect(log.texts()).toContain('Error executing chain:')
  })
})

describe('propagateDownstream', () => {
  it('after a chain from B, runs a newly wired E flagged chainTriggered, and reports unregistered nodes', async () => {
    const log = captureConsole()
    const g = makeGraph(['B', 'C', 'E', 'F'], ['B>C'])
    const runner = makeRunner(g)
    const { processed } = await chainFrom(g, runner, 'B')
    expect(runner.runs).toEqual(['B', 'C'])

    g.edges.push({ id: 'edge-B-E', source: 'B', target: 'E' }, { id: 'edge-B-F', source: 'B', target: 'F' })
    runner.entries.delete('F')
    const flags = []
    runner.entries.set('E', {
      executePrompt: async () => {
        flags.push(g.node('E').data.chainTriggered)
        g.node('E').data.response = 'e'
      },
    })
    await propagateDownstream({ nodeId: 'B', canvas: g.canvas, registry: runner.registry, processed })
    expect(flags).toEqual([true])
    expect(g.node('E').data.chainTriggered).toBe(false)
    expect(processed.has('E')).toBe(true)
    expect(log.lines).toContainEqual(['error', 'Node instance not found in registry:', 'F'])
  })

  it('runs nothing after a plain run of a node that never ran a chain', async () => {
    const log = captureConsole()
    const g = makeGraph(['A', 'B'], ['A>B'], { responses: { A: 'a' } })
    const runner = makeRunner(g)
    await propagateDownstream({ nodeId: 'A', canvas: g.canvas, registry: runner.registry, processed: new Set() })
    expect(runner.runs).toEqual([])
    expect(log.lines).toContainEqual(['log', 'Node waiting for inputs to complete:', 'B'])

    await propagateDownstream({ nodeId: 'gone', canvas: g.canvas, registry: runner.registry, processed: new Set() })
    expect(log.lines).toContainEqual(['log', 'Current node not found:', 'gone'])
  })
})
