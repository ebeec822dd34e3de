// The stored form of a session's graph: one list of prompt nodes, source nodes,
// edges and anything else, carried through as found. `normaliseFlowElements`
// fills in what an old or imported file lacks; `cleanElementForSave` keeps only
// what is worth storing. Both keep the list's order.
import { toRaw } from 'vue'

export const DEFAULT_MODEL_CONFIG = Object.freeze({
  temperature: 0.7,
  maxTokens: 1000,
  topP: 1,
  frequencyPenalty: 0,
  presencePenalty: 0,
})

export const DEFAULT_PROMPT_LABEL = 'AI Prompt'
const DEFAULT_NUM_SOURCES = 3

// An edge is known by its two ends, never by its type.
export function isEdge(element) {
  return element != null && typeof element === 'object' && 'source' in element && 'target' in element
}

export function isPromptNode(element) {
  return !isEdge(element) && element?.type === 'prompt'
}

export function isSourceNode(element) {
  return !isEdge(element) && element?.type === 'source'
}

// Ids of the nodes that at least one edge leaves.
export function connectedSourceIds(elements) {
  const ids = new Set()
  for (const element of elements) {
    if (isEdge(element)) ids.add(element.source)
  }
  return ids
}

export function defaultModelConfig(held) {
  return { ...DEFAULT_MODEL_CONFIG, ...(isObject(held) ? held : {}) }
}

export function newPromptData(overrides = {}) {
  return {
    promptTemplate: '',
    response: '',
    isImage: false,
    label: DEFAULT_PROMPT_LABEL,
    modelProvider: '',
    selectedModel: '',
    modelConfig: defaultModelConfig(),
    ...overrides,
  }
}

export function newSourceData() {
  return {
    sourceType: 'text',
    sourceText: '',
    response: '',
    searchQuery: '',
    searchResults: [],
    numSources: DEFAULT_NUM_SOURCES,
  }
}

function isObject(value) {
  return value != null && typeof value === 'object' && !Array.isArray(value)
}

function toCoordinate(value) {
  const n = typeof value === 'number' ? value : Number(value ?? NaN)
  return Number.isFinite(n) ? n : 0
}

function loadPosition(position) {
  return { x: toCoordinate(position?.x), y: toCoordinate(position?.y) }
}

// Math.round rounds halves towards +Infinity, as stored positions want.
function savePosition(position) {
  return { x: Math.round(toCoordinate(position?.x)), y: Math.round(toCoordinate(position?.y)) }
}

const orDefault = (value, fallback) => (value == null ? fallback : value)

// ---- load ----

function loadPromptNode(node) {
  const data = isObject(node.data) ? node.data : {}
  return {
    ...node,
    position: loadPosition(node.position),
    data: {
      ...data,
      promptTemplate: orDefault(data.promptTemplate, ''),
      response: orDefault(data.response, ''),
      modelProvider: orDefault(data.modelProvider, ''),
      selectedModel: orDefault(data.selectedModel, ''),
      isImage: orDefault(data.isImage, false),
      label: orDefault(data.label, DEFAULT_PROMPT_LABEL),
      modelConfig: defaultModelConfig(data.modelConfig),
    },
  }
}

function loadSourceNode(node, connected, now) {
  const data = isObject(node.data) ? node.data : {}
  const sourceText = orDefault(data.sourceText, '')
  return {
    ...node,
    position: loadPosition(node.position),
    data: {
      ...data,
      sourceText,
      response: connected.has(node.id) ? sourceText : '',
      searchQuery: orDefault(data.searchQuery, ''),
      searchResults: orDefault(data.searchResults, []),
      numSources: data.numSources == null || data.numSources === 0 ? DEFAULT_NUM_SOURCES : data.numSources,
      lastUpdated: orDefault(data.lastUpdated, now),
    },
  }
}

// The stored value as the canvas wants it; anything but a list loads as none.
export function normaliseFlowElements(stored, now = Date.now()) {
  if (!Array.isArray(stored)) return []
  const connected = connectedSourceIds(stored)
  return stored.map((element) => {
    if (isPromptNode(element)) return loadPromptNode(element)
    if (isSourceNode(element)) return loadSourceNode(element, connected, now)
    return element
  })
}

// ---- save ----

function savePromptNode(node) {
  const d = isObject(node.data) ? toRaw(node.data) : {}
  const data = {
    promptTemplate: orDefault(d.promptTemplate, ''),
    response: orDefault(d.response, ''),
    responseDetails: orDefault(d.responseDetails, {}),
    isImage: orDefault(d.isImage, false),
    label: d.label || DEFAULT_PROMPT_LABEL,
  }
  if (d.modelProvider !== undefined) data.modelProvider = d.modelProvider
  if (d.selectedModel !== undefined) data.selectedModel = d.selectedModel
  data.modelConfig = defaultModelConfig(toRaw(d.modelConfig))
  return { id: node.id, type: node.type, position: savePosition(node.position), data }
}

function saveSourceNode(node, connected, now) {
  const d = isObject(node.data) ? toRaw(node.data) : {}
  const sourceText = orDefault(d.sourceText, '')
  return {
    id: node.id,
    type: node.type,
    position: savePosition(node.position),
    data: {
      sourceText,
      response: connected.has(node.id) && sourceText !== '' ? sourceText : '',
      searchQuery: orDefault(d.searchQuery, ''),
      searchResults: d.searchResults == null || d.searchResults === '' ? [] : d.searchResults,
      numSources: d.numSources == null || d.numSources === 0 ? DEFAULT_NUM_SOURCES : d.numSources,
      lastUpdated: orDefault(d.lastUpdated, now),
    },
  }
}

// The canvas puts live references to both end nodes on its edges. Stored, they
// would copy every node's data once per edge and are never read back.
function saveEdge(edge) {
  if (!('sourceNode' in edge) && !('targetNode' in edge)) return edge
  const { sourceNode, targetNode, ...rest } = edge
  return rest
}

// `context.connected` is the set from `connectedSourceIds` over the whole list.
export function cleanElementForSave(element, context) {
  const el = toRaw(element)
  if (isEdge(el)) return saveEdge(el)
  if (isPromptNode(el)) return savePromptNode(el)
  if (isSourceNode(el)) return saveSourceNode(el, context.connected, context.now ?? Date.now())
  return el
}

export function cleanFlowElements(elements, now = Date.now()) {
  const raw = elements.map((element) => toRaw(element))
  const context = { connected: connectedSourceIds(raw), now }
  return raw.map((element) => cleanElementForSave(element, context))
}

// ---- opening a flow ----

// The stored list of a flow as the editor receives it: none, or anything but a
// list, gives the empty list.
export function storedFlowElements(flow) {
  const data = flow?.data
  if (data == null || data === '') return []
  if (!Array.isArray(data)) {
    console.error('Flow data is not an array, received:', typeof data)
    return []
  }
  return data
}

export function hasOllamaPromptNode(elements) {
  return elements.some((el) => isPromptNode(el) && el.data?.modelProvider === 'ollama')
}

// What the canvas shows while an Ollama flow waits: prompt nodes loaded, the
// rest as stored.
export function normalisePromptNodes(stored) {
  return stored.map((element) => (isPromptNode(element) ? loadPromptNode(element) : element))
}

// Completes the load of the source nodes on the list the canvas now holds, in
// place, so edits made while the list was shown are kept.
export function normaliseSourceNodesInPlace(elements, now = Date.now()) {
  const connected = connectedSourceIds(elements)
  for (const node of elements) {
    if (!isSourceNode(node)) continue
    const loaded = loadSourceNode(node, connected, now)
    node.position = loaded.position
    if (isObject(node.data)) Object.assign(node.data, loaded.data)
    else node.data = loaded.data
  }
}
