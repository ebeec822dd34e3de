// A node removing itself from the canvas. Each edge goes first, one removal
// per edge, so the editor sees an edge change for every one of them, then the
// node; `onRemoved` runs before the canvas's list is set again.
export function removeNodeFromCanvas(store, nodeId, onRemoved) {
  if (!store.findNode(nodeId)) return false
  const attached = store.edges.value.filter((edge) => edge.source === nodeId || edge.target === nodeId)
  for (const edge of attached) store.removeEdges(edge.id)
  store.removeNodes(nodeId)
  onRemoved?.(nodeId)
  store.setElements([...store.nodes.value, ...store.edges.value])
  return true
}
