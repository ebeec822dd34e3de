// What the editor does with the events of its nodes and of the canvas. Node
// data is merged in place: the node components hold the same data objects.
import { isEdge, isPromptNode } from './flowElements.js'
import { createEdge } from './AIFlowNodes.js'

// elements: the shallow ref of the element list (always replaced, never
// mutated); saver: from createSessionSaver; chainRunning: a ref.
export function createFlowEvents({ elements, saver, toast, isImageModel, chainRunning }) {
  const { saveSession, debouncedSave } = saver

  const findNode = (id) => elements.value.find((el) => el.id === id && !isEdge(el))
  const removeIds = (ids) => {
    elements.value = elements.value.filter((el) => !ids.has(el.id))
  }
  const merge = (node, data) => {
    if (node.data) Object.assign(node.data, data)
    else node.data = { ...data }
  }
  const setOnPromptNodes = (field, value) => {
    for (const el of elements.value) if (isPromptNode(el) && el.data) el.data[field] = value
  }

  function promptNode(nodeId, missingText) {
    if (!nodeId) {
      console.error('No nodeId provided for update')
      return null
    }
    const node = findNode(nodeId)
    if (!node) console.warn(missingText, nodeId)
    return node ?? null
  }

  // ---- prompt nodes ----

  function onPromptData(nodeId, data) {
    const node = promptNode(nodeId, 'Node not found for data update:')
    if (!node) return
    merge(node, data)
    const withToast = 'response' in data && data.chainTriggered !== true
    if (withToast && data.response) toast.showSuccess('Execution complete', 1500)
    saveSession(withToast)
  }

  function onModel(nodeId, { provider, model, config } = {}) {
    const node = promptNode(nodeId, 'Node not found for model update:')
    if (!node) return
    node.data ??= {}
    node.data.modelProvider = provider
    node.data.selectedModel = model
    node.data.isImage = isImageModel(model) ? true : (node.data.isImage ?? false)
    node.data.modelConfig = { ...node.data.modelConfig, ...config }
    saveSession(true)
  }

  function onPromptBlur(nodeId, text) {
    const node = promptNode(nodeId, 'Node not found for prompt update:')
    if (!node) return
    node.data ??= {}
    node.data.promptTemplate = text
    saveSession(false)
  }

  function onExecutionStart() {
    chainRunning.value = true
    setOnPromptNodes('executionAborted', false)
  }

  function onExecutionEnd() {
    chainRunning.value = false
    toast.showSuccess('Chain complete', 1500)
    saveSession(true)
  }

  // Takes effect between two nodes: the one running finishes.
  function stopExecution() {
    chainRunning.value = false
    setOnPromptNodes('executionAborted', true)
  }

  // ---- source nodes ----

  function onSourceData(nodeId, data) {
    if (typeof nodeId !== 'string' || nodeId === '') {
      console.error('Invalid nodeId received:', nodeId)
      return
    }
    const node = findNode(nodeId)
    if (!node) {
      console.warn('Node not found for source update:', nodeId)
      return
    }
    merge(node, data)
    saveSession('sourceText' in data)
  }

  // ---- canvas ----

  function onConnect({ source, target }) {
    elements.value = [...elements.value, createEdge(source, target)]
    saveSession(false)
  }

  // The canvas has applied the changes already; this keeps the list and saves.
  function onNodesChange(changes) {
    let dataChanged = false
    let dragEnded = false
    let index = null
    const lookup = (id) => {
      index ??= new Map(elements.value.map((el) => [el.id, el]))
      return index.get(id)
    }
    for (const change of changes) {
      if (change.type === 'remove') {
        removeIds(new Set([change.id]))
        index = null
        saveSession(true)
        continue
      }
      if (change.position) {
        const node = lookup(change.id)
        if (node) node.position = change.position
      }
      if (change.type === 'position' && change.dragging === false) dragEnded = true
      if (change.data) {
        const node = lookup(change.id)
        if (node) {
          merge(node, change.data)
          dataChanged = true
        }
      }
    }
    if (dataChanged) saveSession(true)
    else if (dragEnded) debouncedSave()
  }

  function onEdgesChange(changes) {
    const removed = new Set(changes.filter((c) => c.type === 'remove').map((c) => c.id))
    if (removed.size === 0) return
    removeIds(removed)
    saveSession(true)
  }

  function onEdgeClick({ edge }) {
    removeIds(new Set([edge.id]))
    saveSession(true)
  }

  return {
    onPromptData,
    onModel,
    onPromptBlur,
    onExecutionStart,
    onExecutionEnd,
    stopExecution,
    onSourceData,
    onConnect,
    onNodesChange,
    onEdgesChange,
    onEdgeClick,
    onNodeDragStop: () => debouncedSave(),
  }
}
