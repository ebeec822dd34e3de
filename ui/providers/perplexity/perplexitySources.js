// The sources of a Perplexity answer: as the result's details carry them,
// and as the block appended to the answer text.

// The AI SDK's url sources, without its part type and metadata.
export function sourcesOf(result) {
  return (result?.sources ?? [])
    .filter((s) => s?.sourceType === 'url')
    .map(({ sourceType, id, url, title }) => ({ sourceType, id, url, ...(title != null ? { title } : {}) }))
}

// Two line feeds, then "<sources>", the count, three lines per source (title,
// address, snippet; missing ones print empty) with an empty line between
// sources, and "</sources>". Empty when there is no source.
export function sourcesBlock(sources) {
  if (!sources.length) return ''
  const entries = sources.map((s, i) =>
    [`[${i + 1}] ${s.title ?? ''}`, `    URL: ${s.url ?? ''}`, `    ${s.snippet ?? ''}`].join('\n'),
  )
  return `\n\n${['<sources>', `Sources found: ${sources.length}`, entries.join('\n\n'), '</sources>'].join('\n')}`
}
