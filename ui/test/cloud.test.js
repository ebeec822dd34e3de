// @vitest-environment node
// The cloud stand-ins themselves: what a browser's preflight gets back, and
// which request a path-bound answer goes to.
import { request } from 'node:http'
import { describe, expect, it } from 'vitest'
import { headerValues, useCloudFakes } from './cloud.js'

const cloud = useCloudFakes()

describe('cloud stand-ins', () => {
  it('answer a preflight with the asked headers and record it apart from requests', async () => {
    const res = await fetch(`${cloud.fakes.urls.anthropic}/messages`, {
      method: 'OPTIONS',
      headers: { origin: 'quillory://localhost', 'access-control-request-headers': 'x-api-key,anthropic-version' },
    })
    expect(res.status).toBe(204)
    expect(res.headers.get('access-control-allow-headers')).toBe('x-api-key,anthropic-version')
    expect(res.headers.get('access-control-allow-origin')).toBe('quillory://localhost')
    expect(cloud.fakes.preflights('anthropic')).toHaveLength(1)
    expect(cloud.fakes.requests()).toEqual([])
  })

  it('record every line of a repeated header and keep a path-bound answer for its path', async () => {
    cloud.fakes.reply('perplexity', { path: '/search', search: [{ title: 't', url: 'u', snippet: 's' }] }, { text: 'chat' })
    const chat = await fetch(`${cloud.fakes.urls.perplexity}/chat/completions`, { method: 'POST', body: '{}' })
    expect((await chat.json()).choices[0].message.content).toBe('chat')
    // node:http writes each value of a listed header on a line of its own.
    const answer = await new Promise((resolve, reject) => {
      const req = request(`${cloud.fakes.urls.perplexity}/search`, { method: 'POST', headers: { 'x-twice': ['a', 'b'] } }, (res) => {
        let text = ''
        res.on('data', (c) => (text += c))
        res.on('end', () => resolve(JSON.parse(text)))
      })
      req.on('error', reject)
      req.end('{"max_results":5,"query":"cats"}')
    })
    expect(answer).toEqual({ id: 'search-fake', results: [{ title: 't', url: 'u', snippet: 's' }] })
    const [, recorded] = cloud.fakes.requests('perplexity')
    expect(recorded).toMatchObject({ method: 'POST', path: '/search', body: '{"max_results":5,"query":"cats"}' })
    expect(headerValues(recorded, 'X-Twice')).toEqual(['a', 'b'])
    expect(cloud.fakes.hosts['api.perplexity.ai']).toBe(cloud.fakes.ports.perplexity)
  })
})
