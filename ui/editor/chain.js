// Running prompt nodes in the order their inputs finish.
//
// `canvas` is a view of the live graph: `findNode(id)`, `getIncomers(id)` (the
// node's inputs in canvas node order, each once) and `getEdges()` (canvas edge
// order). `registry` is the node registry. `chain` bundles one prompt node's
// part in a run: { nodeId, canvas, registry, processed (its Set) }.

export function assembleContext(canvas, nodeId) {
  if (!canvas.findNode(nodeId)) return ''
  const texts = []
  for (const input of canvas.getIncomers(nodeId)) {
    let text = ''
    if (input.type === 'source') text = input.data?.sourceText ?? ''
    else if (input.type === 'prompt') text = input.data?.response ?? ''
    if (text) texts.push(text)
  }
  if (texts.length === 0) return ''
  const blocks = texts.map((text, i) => `Context Source ${i + 1}:\n${text}`)
  return `${blocks.join('\n\n')}\n\nCurrent prompt:\n`
}

// Breadth-first ids below `startId`, in the order they were found.
export function collectDownstream(edges, startId) {
  const bySource = new Map()
  for (const edge of edges) {
    const list = bySource.get(edge.source)
    if (list) list.push(edge.target)
    else bySource.set(edge.source, [edge.target])
  }
  const found = new Set()
  const queue = [startId]
  for (let i = 0; i < queue.length; i++) {
    for (const target of bySource.get(queue[i]) ?? []) {
      if (!found.has(target)) {
        found.add(target)
        queue.push(target)
      }
    }
  }
  return [...found]
}

// Empties, in place and without events, the answer of every node reachable
// from `nodeId`; the node's own only when a path leads back to it.
export function clearDownstreamResponses(canvas, nodeId) {
  if (!canvas.findNode(nodeId)) return
  const edges = canvas.getEdges()
  const stack = [nodeId]
  const visited = new Set()
  while (stack.length) {
    const id = stack.pop()
    if (visited.has(id)) continue
    visited.add(id)
    for (const edge of edges) {
      if (edge.source !== id) continue
      const target = canvas.findNode(edge.target)
      if (!target) continue
      if (target.data) target.data.response = ''
      stack.push(edge.target)
    }
  }
}

// Every input has an answer, and each is a source node or done in this run.
export function isReady(canvas, nodeId, processed) {
  for (const edge of canvas.getEdges()) {
    if (edge.target !== nodeId) continue
    const input = canvas.findNode(edge.source)
    if (!input || !input.data?.response) return false
    if (input.type !== 'source' && !processed.has(input.id)) return false
  }
  return true
}

// Runs what became ready after this node's own run (see `executeChain`).
export async function propagateDownstream({ nodeId, canvas, registry, processed }) {
  if (!canvas.findNode(nodeId)) {
    console.log('Current node not found:', nodeId)
    return
  }
  const downstream = collectDownstream(canvas.getEdges(), nodeId)
  console.log('Downstream nodes to process:', downstream)
  let progress = true
  while (progress) {
    progress = false
    for (const id of downstream) {
      if (processed.has(id)) continue
      const node = canvas.findNode(id)
      if (!node) continue
      if (!isReady(canvas, id, processed)) {
        console.log('Node waiting for inputs to complete:', id)
        continue
      }
      const entry = registry.getNode(id)
      if (!entry) {
        console.error('Node instance not found in registry:', id)
        continue
      }
      console.log('Executing node:', id)
      if (!node.data) node.data = {}
      node.data.chainTriggered = true
      try {
        await entry.executePrompt()
        progress = true
      } catch (err) {
        console.error('Error executing node:', id, err)
      }
      processed.add(id)
      const current = canvas.findNode(id)
      if (current?.data) current.data.chainTriggered = false
    }
  }
}

// The "Execute Chain" run of one node. `node` gives the starting node's side:
// canExecute(), getData(), executePrompt(), emit(event).
export async function executeChain(chain, node) {
  const { nodeId, canvas, registry, processed } = chain
  if (!node.canExecute()) return
  processed.clear()
  clearDownstreamResponses(canvas, nodeId)
  node.getData().executionAborted = false
  try {
    node.emit('executionStart')
    await node.executePrompt()
    processed.add(nodeId)
    const downstream = collectDownstream(canvas.getEdges(), nodeId)
    console.log('Downstream nodes to process:', downstream)
    await runPasses(chain, node, downstream)
  } catch (err) {
    console.error('Error executing chain:', err)
  } finally {
    node.emit('executionEnd')
  }
}

async function runPasses({ canvas, registry, processed }, node, downstream) {
  let progress = true
  while (progress) {
    progress = false
    for (const id of downstream) {
      if (node.getData()?.executionAborted) {
        console.log('Execution aborted')
        return
      }
      if (processed.has(id) || !canvas.findNode(id)) continue
      if (!isReady(canvas, id, processed)) {
        console.log('Node waiting for inputs to complete:', id)
        continue
      }
      const entry = registry.getNode(id)
      if (!entry) continue
      console.log('Executing node:', id)
      try {
        await entry.executePrompt()
        progress = true
      } catch (err) {
        console.error('Error executing node:', id, err)
      }
      processed.add(id)
    }
  }
}

// The chain's view of a Vue Flow store.
export function canvasView(store) {
  return {
    findNode: (id) => store.findNode(id),
    getIncomers: (id) => store.getIncomers(id),
    getEdges: () => store.edges.value,
  }
}
