import { describe, expect, it } from 'vitest'
import { sourcesBlock, sourcesOf } from './perplexitySources.js'

describe('sources block', () => {
  it('prints title, address and snippet per source, an empty line between sources', () => {
    const block = sourcesBlock([
      { url: 'https://a.example', title: 'A title', snippet: 'A snippet' },
      { url: 'https://b.example' },
    ])
    expect(block).toBe(
      '\n\n<sources>\nSources found: 2\n[1] A title\n    URL: https://a.example\n    A snippet\n\n[2] \n    URL: https://b.example\n    \n</sources>',
    )
  })

  it('is empty without sources', () => {
    expect(sourcesBlock([])).toBe('')
  })

  it('keeps only the url sources of a result, without the SDK part fields', () => {
    const result = {
      sources: [
        { type: 'source', sourceType: 'url', id: 'x1', url: 'https://a.example', providerMetadata: {} },
        { type: 'source', sourceType: 'document', id: 'x2', title: 'doc' },
      ],
    }
    expect(sourcesOf(result)).toEqual([{ sourceType: 'url', id: 'x1', url: 'https://a.example' }])
  })
})
