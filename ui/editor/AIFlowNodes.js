// New elements the editor appends to the list.
import { defaultModelConfig, newPromptData, newSourceData } from './flowElements.js'

// The canvas point under the window's centre.
export function newNodePosition(viewport, width = window.innerWidth, height = window.innerHeight) {
  const { x, y, zoom } = viewport
  return { x: -x / zoom + width / (2 * zoom), y: -y / zoom + height / (2 * zoom) }
}

const newNodeId = (now = Date.now()) => `node-${now}`

export function createPromptNode(position, now) {
  return { id: newNodeId(now), type: 'prompt', position, data: newPromptData() }
}

export function createSourceNode(position, now) {
  return { id: newNodeId(now), type: 'source', position, data: newSourceData() }
}

export function createLibraryNode(entry, position, now) {
  return {
    id: newNodeId(now),
    type: 'prompt',
    position,
    data: newPromptData({
      promptTemplate: entry.prompt,
      label: entry.name,
      modelProvider: entry.modelProvider,
      selectedModel: entry.model,
      isImage: entry.model === 'dall-e-3',
      modelConfig: entry.modelConfig ? { ...entry.modelConfig } : defaultModelConfig(),
    }),
  }
}

export function createEdge(source, target) {
  return { id: `edge-${source}-${target}`, source, target, type: 'default', animated: true, data: {} }
}
