// What "Save Outputs..." writes, built from the editor's element list: the
// answered nodes in graph order, one PNG item per image answer, and one
// Markdown file with every answer. Pure: the clock comes in as a Date.
import { isEdge } from './flowElements.js'
import { extractDataUrlFromText } from '../utils/usePlatformUtils.js'

export const MARKDOWN_FILE = 'conversation.md'
const IMAGE_FOLDER = 'images'
// Longest file name most file systems take, in bytes.
const MAX_NAME_BYTES = 255

const LF = '\n'
const FENCE = '```'

// "tarnwell_outputs_" and the UTC time with every ":" and "." made "-".
export function exportFolderName(now) {
  return `tarnwell_outputs_${now.toISOString().replace(/[:.]/g, '-')}`
}

const hasResponse = (node) => typeof node?.data?.response === 'string' && node.data.response !== ''

export function exportedNodes(elements) {
  return elements.filter((e) => !isEdge(e) && (e?.type === 'prompt' || e?.type === 'source') && hasResponse(e))
}

// Roots first, each walked depth-first in pre-order along the edges in list
// order, through nodes that are not exported; a node is placed where it is
// first reached. Whatever no root reaches (a cycle, say) follows in list order.
export function orderNodesForExport(elements, exported = exportedNodes(elements)) {
  const edges = elements.filter(isEdge)
  const targets = new Set(edges.map((e) => e.target))
  const successors = new Map()
  for (const edge of edges) {
    if (!successors.has(edge.source)) successors.set(edge.source, [])
    successors.get(edge.source).push(edge.target)
  }
  const byId = new Map()
  for (const node of exported) if (!byId.has(node.id)) byId.set(node.id, node)

  const order = []
  const seen = new Set()
  // Iterative, so a long chain cannot exhaust the call stack. Marking on pop
  // and pushing successors reversed gives the recursive walk's order.
  const walk = (rootId) => {
    const stack = [rootId]
    while (stack.length > 0) {
      const id = stack.pop()
      if (seen.has(id)) continue
      seen.add(id)
      if (byId.has(id)) order.push(byId.get(id))
      const next = successors.get(id)
      if (next) for (let i = next.length - 1; i >= 0; i--) if (!seen.has(next[i])) stack.push(next[i])
    }
  }
  for (const node of exported) if (!targets.has(node.id)) walk(node.id)
  for (const node of exported) if (!seen.has(node.id)) {
    seen.add(node.id)
    order.push(node)
  }
  return order
}

export function nodeLabel(node) {
  const label = node.data?.label
  return typeof label === 'string' && label !== '' ? label : String(node.id)
}

// Characters no file system or Markdown link target takes well become "_".
export function fileLabel(label) {
  // eslint-disable-next-line no-control-regex
  return label.replace(/[/\\?%*:|"<>\u0000-\u001f\u007f-\u009f]/g, '_')
}

const encoder = new TextEncoder()
const byteLength = (text) => encoder.encode(text).length

// "image_<n>_<label>.png", the label cut at a character boundary so the name
// fits in MAX_NAME_BYTES.
export function imageFileName(n, label) {
  const head = `image_${n}_`
  const tail = '.png'
  let budget = MAX_NAME_BYTES - byteLength(head) - byteLength(tail)
  let kept = ''
  for (const char of fileLabel(label)) {
    budget -= byteLength(char)
    if (budget < 0) break
    kept += char
  }
  return head + kept + tail
}

// The angle-bracket target keeps blanks; "#" would start a fragment.
const linkTarget = (path) => `<${path.replace(/#/g, '%23')}>`

// The items of `export_content`, images first, and the Markdown text.
export function buildExport(elements, now) {
  const items = []
  let markdown = `# Tarnwell Export - Consolidated Output${LF}${LF}Exported on: ${now.toLocaleString()}${LF}${LF}`
  for (const node of orderNodesForExport(elements)) {
    if (node.id == null || !hasResponse(node)) continue
    const label = nodeLabel(node)
    const response = node.data.response
    markdown += `${LF}${LF}## ${label}${LF}${LF}`
    if (node.data.isImage === true) {
      const dataUrl = extractDataUrlFromText(response)
      if (dataUrl) {
        const path = `${IMAGE_FOLDER}/${imageFileName(items.length + 1, label)}`
        items.push({ path, content: dataUrl.slice(dataUrl.indexOf(',') + 1), is_binary: true })
        markdown += `![${label}](${linkTarget(path)})${LF}${LF}*Generated image response*${LF}${LF}`
      } else {
        markdown += `*No image data found*${LF}${LF}${FENCE}${LF}${response}${LF}${FENCE}${LF}${LF}`
      }
    } else {
      markdown += `${response}${LF}${LF}---${LF}${LF}`
    }
  }
  items.push({ path: MARKDOWN_FILE, content: markdown, is_binary: false })
  return { folderName: exportFolderName(now), items }
}
