import { describe, it, expect, vi } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import { createAppRouter, routes } from './index.js'

describe('route table', () => {
  it('has the five named routes', () => {
    expect(routes.map((r) => [r.path, r.name])).toEqual([
      ['/', 'home'],
      ['/sessions', 'sessions'],
      ['/editor', 'editor'],
      ['/settings', 'settings'],
      ['/help', 'help'],
    ])
  })

  it('matches nothing for an unknown path and does not redirect', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const router = createAppRouter(createMemoryHistory())
    await router.push('/nowhere')
    expect(router.currentRoute.value.path).toBe('/nowhere')
    expect(router.currentRoute.value.matched).toHaveLength(0)
    expect(router.currentRoute.value.name).toBeUndefined()
  })
})
