import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest'
import { ref } from 'vue'
import { flushPromises } from '@vue/test-utils'
import { mountApp } from './test/mountApp.js'
import { shouldShowOllamaBanner } from './composables/useAppFrame.js'
import { useFlowStore } from './composables/useFlowStore.js'
import { useToast } from './composables/useToast.js'

// The shell sees only these three fields of the Ollama service.
const ollama = vi.hoisted(() => ({ state: null }))
vi.mock('./providers/ollama/useOllama.js', () => ({ useOllama: () => ollama.state }))

let wrapper
beforeEach(() => {
  ollama.state = {
    isInitialized: ref(false),
    isOllamaAvailable: ref(false),
    initialize: vi.fn(async () => {
      ollama.state.isInitialized.value = true
      return ollama.state.isOllamaAvailable.value
    }),
  }
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
// The editor's canvas measures its nodes; jsdom has no ResizeObserver.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
}

afterEach(() => wrapper?.unmount())

async function open(path) {
  const mounted = await mountApp(path)
  wrapper = mounted.wrapper
  return mounted
}
const banner = () => wrapper.find('.ollama-banner')

describe('banner rule', () => {
  it.each([
    [true, false, 'home', true],
    [false, false, 'home', false],
    [true, true, 'home', false],
    [true, false, 'sessions', false],
    [true, false, 'editor', false],
    [true, false, 'help', false],
    [true, false, undefined, false],
  ])('initialised %s, available %s, route %s -> %s', (isInitialized, isOllamaAvailable, routeName, shown) => {
    expect(shouldShowOllamaBanner({ isInitialized, isOllamaAvailable, routeName })).toBe(shown)
  })
})

describe('App', () => {
  it('shows the header with logo and three links on the home page', async () => {
    await open('/')
    const header = wrapper.find('header.app-header')
    expect(header.exists()).toBe(true)
    expect(header.find('a[href="/"] img').attributes('alt')).toBe('Quillory Logo')
    const links = header.findAll('nav a').map((a) => [a.text(), a.attributes('href')])
    expect(links).toEqual([
      ['Sessions', '/sessions'],
      ['Settings', '/settings'],
      ['Help', '/help'],
    ])
    expect(wrapper.find('main').classes()).not.toContain('no-header')
  })

  it('awaits initialize once mounted', async () => {
    await open('/')
    expect(ollama.state.initialize).toHaveBeenCalledTimes(1)
  })

  it('shows the banner on home after a check found no server, with its texts', async () => {
    await open('/')
    expect(banner().exists()).toBe(true)
    expect(banner().find('img').attributes('alt')).toBe('Ollama Logo')
    expect(banner().find('h3').text()).toBe('Ollama Not Detected')
    expect(banner().find('p').text()).toBe('To use local AI models, please install and run Ollama:')
    const items = banner().findAll('ol > li')
    expect(items.map((li) => li.element.textContent)).toEqual([
      'Install Ollama from ollama.com',
      'Start Ollama on your system',
      'Pull your first model with: ollama pull llama2',
    ])
    const link = items[0].find('a')
    expect(link.attributes()).toMatchObject({ href: 'https://ollama.com/download', target: '_blank' })
    expect(items[2].find('br').exists()).toBe(true)
    expect(items[2].find('code').text()).toBe('ollama pull llama2')
    expect(banner().find('button').exists()).toBe(false)
  })

  it('hides the banner before the first check ends and when the server is found', async () => {
    ollama.state.initialize = vi.fn(() => new Promise(() => {}))
    await open('/')
    expect(banner().exists()).toBe(false)
    ollama.state.isInitialized.value = true
    await flushPromises()
    expect(banner().exists()).toBe(true)
    ollama.state.isOllamaAvailable.value = true
    await flushPromises()
    expect(banner().exists()).toBe(false)
  })

  it.each(['/sessions', '/settings', '/help'])('keeps the banner off on %s but shows the header', async (path) => {
    const { router } = await open(path)
    expect(banner().exists()).toBe(false)
    expect(wrapper.find('header').exists()).toBe(true)
    expect(wrapper.find('nav a.router-link-active').attributes('href')).toBe(path)
    await router.push('/')
    await flushPromises()
    expect(banner().exists()).toBe(true)
  })

  it('hides header and banner on the editor and gives it the full height', async () => {
    // The editor sends the user back to the sessions page without an open flow.
    const { setCurrentFlow } = useFlowStore()
    setCurrentFlow({ id: 'flow-1', name: 'Flow', data: [] })
    const { router } = await open('/')
    await router.push('/editor')
    await flushPromises()
    expect(wrapper.find('header').exists()).toBe(false)
    expect(banner().exists()).toBe(false)
    expect(wrapper.find('main').classes()).toContain('no-header')
    setCurrentFlow(null)
  })

  it('shows the header over an empty main area for an unknown path', async () => {
    await open('/no/such/page')
    expect(wrapper.find('header').exists()).toBe(true)
    expect(banner().exists()).toBe(false)
    expect(wrapper.find('main').element.children).toHaveLength(0)
  })

  it('navigates with the header links', async () => {
    const { router } = await open('/')
    await wrapper.find('nav a[href="/help"]').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.name).toBe('help')
    expect(wrapper.find('h1').text()).toBe('Quillory Help Guide')
    await wrapper.find('header a[href="/"]').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.name).toBe('home')
  })

  it('shows one toast for every page, in the app frame', async () => {
    const { router } = await open('/settings')
    const { showSuccess, hideToast } = useToast()
    showSuccess('Settings saved successfully', 2000)
    await flushPromises()
    const shown = () => [...document.querySelectorAll('.toast-container')].map((t) => t.textContent)
    expect(shown()).toEqual(['✓Settings saved successfully'])
    await router.push('/help')
    await flushPromises()
    expect(shown()).toEqual(['✓Settings saved successfully'])
    hideToast()
    await flushPromises()
    expect(shown()).toEqual([])
  })
})
