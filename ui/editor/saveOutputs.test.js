import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { watch } from 'vue'
import { handleSaveOutputsClick, MACOS_HINT, SAFARI_HINT, saveAllOutputs } from './saveOutputs.js'
import { imageFileName, orderNodesForExport } from './exportOutputs.js'
import { useToast } from '../composables/useToast.js'
import { installFakeIpc } from '../test/ipc.js'
import { captureConsole } from '../test/console.js'

const NOW = new Date('2025-01-02T03:04:05.678Z')
const FOLDER = 'tarnwell_outputs_2025-01-02T03-04-05-678Z'
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='

const prompt = (id, response = '', data = {}) => ({
  id,
  type: 'prompt',
  position: { x: 0, y: 0 },
  data: { label: 'AI Prompt', response, isImage: false, ...data },
})
const imageNode = (id, response, label = 'AI Prompt') => prompt(id, response, { isImage: true, label })
const source = (id, text) => ({ id, type: 'source', position: { x: 0, y: 0 }, data: { sourceText: text, response: text } })
const edge = (s, t) => ({ id: `edge-${s}-${t}`, source: s, target: t, type: 'default', data: {} })

const { toast, hideToast } = useToast()
let toasts
let stopWatch
let log
let ipc
let exports

beforeEach(() => {
  vi.useFakeTimers({ now: NOW })
  log = captureConsole()
  exports = []
  ipc = installFakeIpc({
    export_content: (args) => {
      exports.push(structuredClone(args))
      return `/home/u/Downloads/${args.folderName}`
    },
  })
  toasts = []
  hideToast()
  stopWatch = watch(
    () => toast.showId,
    () => toasts.push([toast.type, toast.message, toast.duration]),
    { flush: 'sync' },
  )
})

afterEach(() => {
  stopWatch()
  ipc.uninstall()
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('export order', () => {
  const ids = (elements) => orderNodesForExport(elements).map((n) => n.id)

  it.each([
    ['a chain listed backwards', [prompt('C', 'c'), prompt('B', 'b'), prompt('A', 'a'), edge('A', 'B'), edge('B', 'C')], ['A', 'B', 'C']],
    [
      'depth first, along the edges in list order',
      [prompt('R', 'r'), prompt('A', 'a'), prompt('B', 'b'), prompt('C', 'c'), edge('R', 'B'), edge('R', 'A'), edge('B', 'C')],
      ['R', 'B', 'C', 'A'],
    ],
    [
      'through unanswered nodes',
      [prompt('C', 'c'), prompt('B', 'b'), prompt('X'), prompt('A', 'a'), edge('A', 'X'), edge('X', 'B'), edge('B', 'C')],
      ['A', 'B', 'C'],
    ],
    [
      'a node reachable from two roots, at its first place',
      [prompt('R2', 'r2'), prompt('M', 'm'), prompt('R1', 'r1'), edge('R1', 'M'), edge('R2', 'M')],
      ['R2', 'M', 'R1'],
    ],
    ['a cycle without a root, in list order', [prompt('B', 'b'), prompt('A', 'a'), edge('A', 'B'), edge('B', 'A')], ['B', 'A']],
    [
      'a cycle below a root ends',
      [prompt('B', 'b'), prompt('A', 'a'), prompt('R', 'r'), edge('R', 'A'), edge('A', 'B'), edge('B', 'A')],
      ['R', 'A', 'B'],
    ],
    [
      'below an unanswered root nothing is walked: list order',
      [prompt('B', 'b'), prompt('A', 'a'), prompt('X'), edge('X', 'A'), edge('A', 'B')],
      ['B', 'A'],
    ],
    [
      'only answered prompt and source nodes',
      [source('S', 'notes'), prompt('P'), { id: 'other', type: 'note', data: { response: 'x' } }, edge('S', 'P')],
      ['S'],
    ],
  ])('%s', (_, elements, expected) => {
    expect(ids(elements)).toEqual(expected)
  })

  it('walks a chain of 20000 nodes', () => {
    const elements = []
    for (let i = 0; i < 20000; i++) {
      elements.push(prompt(`n${i}`, 'x'))
      if (i > 0) elements.push(edge(`n${i - 1}`, `n${i}`))
    }
    elements.reverse()
    const order = ids(elements)
    expect(order).toHaveLength(20000)
    expect(order.slice(0, 3)).toEqual(['n0', 'n1', 'n2'])
  })
})

describe('saveAllOutputs', () => {
  it('sends the images first and the Markdown of every answer in graph order', async () => {
    const elements = [
      imageNode('img2', 'no picture here'),
      imageNode('img1', `Generated Image:\ndata:image/png;base64,${PNG}`, 'a/b:c'),
      prompt('p1', '<think>plan</think>\nThe answer.', { label: 'Writer' }),
      source('src', 'Some notes.'),
      imageNode('img3', 'data:image/jpeg;base64,/9j/4AAQ', 'AI Prompt'),
      edge('src', 'p1'),
      edge('p1', 'img1'),
      edge('img1', 'img2'),
      edge('img2', 'img3'),
    ]
    expect(await saveAllOutputs(elements)).toBe(true)

    expect(exports).toHaveLength(1)
    const { folderName, items } = exports[0]
    expect(folderName).toBe(FOLDER)
    expect(items.map(({ path, is_binary }) => [path, is_binary])).toEqual([
      ['images/image_1_a_b_c.png', true],
      ['images/image_2_AI Prompt.png', true],
      ['conversation.md', false],
    ])
    expect(items[0].content).toBe(PNG)
    expect(items[1].content).toBe('/9j/4AAQ')
    expect(items[2].content).toBe(
      '# Tarnwell Export - Consolidated Output\n\n' +
        `Exported on: ${NOW.toLocaleString()}\n\n` +
        '\n\n## src\n\nSome notes.\n\n---\n\n' +
        '\n\n## Writer\n\n<think>plan</think>\nThe answer.\n\n---\n\n' +
        '\n\n## a/b:c\n\n![a/b:c](<images/image_1_a_b_c.png>)\n\n*Generated image response*\n\n' +
        '\n\n## AI Prompt\n\n*No image data found*\n\n```\nno picture here\n```\n\n' +
        '\n\n## AI Prompt\n\n![AI Prompt](<images/image_2_AI Prompt.png>)\n\n*Generated image response*\n\n',
    )
    expect(log.texts()).toContain(`Export completed to: /home/u/Downloads/${FOLDER}`)
    expect(toasts).toEqual([['success', `Files saved to ${FOLDER} in your Downloads folder`, 1500]])
  })

  it('makes every label a safe file name and keeps the label itself in the text', async () => {
    const long = 'é'.repeat(200) // 400 bytes
    const elements = [
      imageNode('a', `data:image/png;base64,${PNG}`, 'tab\there?*|"<>%\\'),
      imageNode('b', `data:image/png;base64,${PNG}`, 'Step #2'),
      imageNode('c', `data:image/png;base64,${PNG}`, long),
      imageNode('d', `data:image/png;base64,${PNG}`, ''),
    ]
    await saveAllOutputs(elements)
    const { items } = exports[0]
    const names = items.slice(0, 4).map((i) => i.path)
    expect(names[0]).toBe('images/image_1_tab_here________.png')
    expect(names[1]).toBe('images/image_2_Step #2.png')
    expect(names[3]).toBe('images/image_4_d.png')
    const cut = names[2].slice('images/'.length)
    expect(new TextEncoder().encode(cut).length).toBeLessThanOrEqual(255)
    expect(cut).toBe(`image_3_${'é'.repeat(121)}.png`)
    const md = items.at(-1).content
    expect(md).toContain('## tab\there?*|"<>%\\\n\n![tab\there?*|"<>%\\](<images/image_1_tab_here________.png>)')
    expect(md).toContain('![Step #2](<images/image_2_Step %232.png>)')
    expect(md).toContain(`## ${long}\n`)
  })

  it.each([
    ['an odd byte budget', 'x' + '€'.repeat(100), 'x' + '€'.repeat(80)],
    ['characters outside the basic plane stay whole', '😀'.repeat(70), '😀'.repeat(60)],
    ['a short label unchanged', 'Plain', 'Plain'],
  ])('cuts a long name at a character boundary: %s', (_, label, kept) => {
    const name = imageFileName(7, label)
    expect(name).toBe(`image_7_${kept}.png`)
    expect(new TextEncoder().encode(name).length).toBeLessThanOrEqual(255)
  })

  it('writes nothing without an answer', async () => {
    const elements = [prompt('p'), source('s', ''), edge('s', 'p')]
    expect(await saveAllOutputs(elements)).toBe(false)
    expect(ipc.calls).toEqual([])
    expect(toasts).toEqual([['error', 'No content to save. Please generate responses first.', 3000]])
  })

  it.each([
    ['the command text itself', 'Could not find Downloads directory', 'Could not find Downloads directory'],
    ['an error object by its message', new Error('bridge gone'), 'bridge gone'],
    ['"Unknown error" for anything else', undefined, 'Unknown error'],
  ])('reports a rejection with %s', async (_, reason, shown) => {
    ipc.handlers.export_content = () => {
      throw reason
    }
    expect(await saveAllOutputs([prompt('p', 'text')])).toBe(false)
    expect(toasts).toEqual([['error', `Error saving outputs: ${shown}`, 3000]])
    expect(log.lines.some(([level]) => level === 'error')).toBe(true)
  })

  it('reports a failure while building and sends nothing', async () => {
    const node = prompt('p', 'text')
    Object.defineProperty(node.data, 'label', {
      get() {
        throw new Error('bad label')
      },
    })
    expect(await saveAllOutputs([node])).toBe(false)
    expect(ipc.calls).toEqual([])
    expect(toasts).toEqual([['error', 'Error saving outputs: bad label', 3000]])
  })
})

describe('the button', () => {
  const SAFARI =
    'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Safari/605.1.15'
  const CHROME =
    'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36'
  const LINUX = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15'
  const SAVED = ['success', `Files saved to ${FOLDER} in your Downloads folder`, 1500]
  const FAILED = ['error', 'Error saving outputs: disk full', 3000]
  const SAFARI_MULTIPLE = ['info', "Due to Safari security, you'll see multiple download options. Try any that appear!", 5000]

  it.each([
    ['elsewhere, saved', 'Linux x86_64', LINUX, true, [['info', 'Select where to save your file...', 2000], SAVED], []],
    ['elsewhere, failed', 'Linux x86_64', LINUX, false, [['info', 'Select where to save your file...', 2000], FAILED], []],
    ['macOS, saved', 'MacIntel', CHROME, true, [['info', MACOS_HINT, 10000], SAVED], []],
    [
      'macOS, failed',
      'MacIntel',
      CHROME,
      false,
      [['info', MACOS_HINT, 10000], FAILED],
      [[1000, ['error', 'File save may have failed. Please check your Downloads folder or try using Chrome/Firefox browser.', 5000]]],
    ],
    [
      'Safari, saved',
      'MacIntel',
      SAFARI,
      true,
      [['info', SAFARI_HINT, 15000], SAFARI_MULTIPLE, SAVED],
      [[2000, ['success', 'Download initiated! Check your Downloads folder or click any download buttons that appear.', 8000]]],
    ],
    [
      'Safari, failed',
      'MacIntel',
      SAFARI,
      false,
      [['info', SAFARI_HINT, 15000], SAFARI_MULTIPLE, FAILED],
      [
        [
          1000,
          [
            'error',
            "Download may have been blocked by Safari. Try right-clicking on the download button and select 'Download Linked File'.",
            8000,
          ],
        ],
      ],
    ],
  ])('%s', async (_, platform, userAgent, succeeds, first, later) => {
    vi.stubGlobal('navigator', { platform, userAgent, maxTouchPoints: 0 })
    if (!succeeds) ipc.handlers.export_content = () => Promise.reject('disk full')
    const event = { preventDefault: vi.fn() }
    expect(await handleSaveOutputsClick(event, [prompt('p', 'text')])).toBe(succeeds)
    expect(event.preventDefault).toHaveBeenCalled()
    expect(toasts).toEqual(first)
    let elapsed = 0
    for (const [at, shown] of later) {
      vi.advanceTimersByTime(at - elapsed - 1)
      expect(toasts).toHaveLength(first.length)
      vi.advanceTimersByTime(1)
      elapsed = at
      expect(toasts.at(-1)).toEqual(shown)
    }
    vi.advanceTimersByTime(10000)
    expect(toasts).toHaveLength(first.length + later.length)
  })

  it('builds the hints of seven lines, the second six blanks', () => {
    for (const text of [SAFARI_HINT, MACOS_HINT]) {
      const lines = text.split('\n')
      expect(lines).toHaveLength(7)
      expect(lines[1]).toBe('      ')
      expect(lines.slice(2).every((l) => /^ {6}\S/.test(l))).toBe(true)
    }
    expect(SAFARI_HINT.split('\n')[4]).toBe('      • Check the "Downloads" icon in Safari toolbar')
    expect(MACOS_HINT.split('\n')[0]).toBe('To save files on macOS, you may need to grant proper permissions.')
  })
})
