import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest'
import { captureConsole } from '../test/console.js'
import { startApp } from './startApp.js'

let out
beforeEach(() => {
  out = captureConsole()
  delete window.__DESKTOP_INITIALIZED__
})
afterEach(() => delete window.__DESKTOP_INITIALIZED__)

const fakeApp = (mount = vi.fn()) => ({ mount })

describe('startApp', () => {
  it.each([
    [false, 'Desktop plugin initialization failed or not applicable'],
    [true, 'Desktop plugin initialization successful'],
  ])('with plug-in result %s logs its lines and mounts once', async (result, line) => {
    const app = fakeApp()
    let seenDuringInit
    await startApp(app, {
      pluginInit: async () => {
        seenDuringInit = window.__DESKTOP_INITIALIZED__
        return result
      },
    })
    expect(seenDuringInit).toBe(false)
    expect(window.__DESKTOP_INITIALIZED__).toBe(result)
    expect(app.mount).toHaveBeenCalledExactlyOnceWith('#app')
    expect(out.texts()).toEqual(['Initializing desktop plugins...', line, 'Vue app mounted successfully'])
  })

  it('mounts after a failing plug-in set-up and says so', async () => {
    const app = fakeApp()
    const err = new Error('boom')
    await startApp(app, { pluginInit: () => Promise.reject(err) })
    expect(app.mount).toHaveBeenCalledTimes(1)
    expect(window.__DESKTOP_INITIALIZED__).toBe(false)
    expect(out.lines.slice(1)).toEqual([
      ['error', 'Error during initialization:', err],
      ['log', 'Vue app mounted after initialization error'],
    ])
  })

  it('does not mount a second time when the mount itself throws', async () => {
    const app = fakeApp(vi.fn(() => { throw new Error('bad mount') }))
    await startApp(app, { pluginInit: async () => false })
    expect(app.mount).toHaveBeenCalledTimes(1)
    expect(out.texts()).toContain('Error during initialization:')
  })

  it('in the real page sets __DESKTOP_INITIALIZED__ false without any IPC call', async () => {
    const invoke = vi.fn()
    window.__DESKTOP_INTERNALS__ = { invoke }
    const app = fakeApp()
    await startApp(app)
    expect(window.__DESKTOP_INITIALIZED__).toBe(false)
    expect(invoke).not.toHaveBeenCalled()
    expect(app.mount).toHaveBeenCalledTimes(1)
    delete window.__DESKTOP_INTERNALS__
  })
})
