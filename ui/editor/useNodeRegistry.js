// One map for the whole page from node id to the entry its mounted component
// registered: {executePrompt} for prompt nodes, {sourceText} for source nodes.
// Chains use it to run nodes they know only by id. Never saved.
const registry = new Map()

function registerNode(id, entry) {
  registry.set(id, entry)
}

function unregisterNode(id) {
  registry.delete(id)
}

function getNode(id) {
  return registry.get(id)
}

function clearRegistry() {
  registry.clear()
}

export function useNodeRegistry() {
  return { registerNode, unregisterNode, getNode, clearRegistry }
}
