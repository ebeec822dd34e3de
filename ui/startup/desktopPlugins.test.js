import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest'
import { installFakeIpc } from '../test/ipc.js'
import { captureConsole } from '../test/console.js'
import { desktopPluginInit, isDesktopShell } from './desktopPlugins.js'

const GLOBALS = ['__DESKTOP__', '__DESKTOP_PLUGIN_DIALOG__', '__DESKTOP_PLUGIN_FS__']
const PLATFORM_AGENT = navigator.userAgent

function setUserAgent(agent) {
  Object.defineProperty(window.navigator, 'userAgent', { value: agent, configurable: true })
}

let ipc
let out
beforeEach(() => {
  ipc = installFakeIpc({})
  out = captureConsole()
})
afterEach(() => {
  for (const name of GLOBALS) delete window[name]
  setUserAgent(PLATFORM_AGENT)
  ipc.uninstall()
})

describe('desktopPluginInit', () => {
  it('skips everything under the platform user agent: no IPC call, no globals', async () => {
    setUserAgent('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15')
    const loadDialog = vi.fn()
    await expect(desktopPluginInit({ loadDialog })).resolves.toBe(false)
    expect(ipc.calls).toEqual([])
    expect(loadDialog).not.toHaveBeenCalled()
    for (const name of GLOBALS) expect(window[name]).toBeUndefined()
    expect(out.texts()).toEqual(['[Desktop Plugins] Desktop shell not detected, skipping plugin initialization'])
  })

  it.each([
    ['a user agent naming the shell in any case', () => setUserAgent('Mozilla/5.0 DeskTop/2.0'), true],
    ['an injected __DESKTOP__', () => { window.__DESKTOP__ = {} }, true],
    ['neither', () => setUserAgent('Mozilla/5.0 Safari'), false],
  ])('detects the shell from %s', (_, arrange, expected) => {
    arrange()
    expect(isDesktopShell()).toBe(expected)
  })

  it('stops before loading any client when the version call is refused', async () => {
    setUserAgent('Mozilla/5.0 Desktop')
    ipc.handlers['plugin:app|version'] = () => {
      throw 'plugin:app|version not allowed'
    }
    const loadDialog = vi.fn()
    const loadFs = vi.fn()
    await expect(desktopPluginInit({ loadDialog, loadFs, settleMs: 0 })).resolves.toBe(false)
    expect(ipc.calls.map((c) => c.cmd)).toEqual(['plugin:app|version'])
    expect(loadDialog).not.toHaveBeenCalled()
    expect(loadFs).not.toHaveBeenCalled()
    expect(window.__DESKTOP__).toBeUndefined()
    expect(out.lines.at(-1)).toEqual(['error', '[Desktop Plugins] Core API not available:', 'plugin:app|version not allowed'])
  })

  it('loads both clients where the shell allows it and keeps what was there', async () => {
    setUserAgent('desktop')
    ipc.handlers['plugin:app|version'] = () => '1.0.0'
    const dialog = { open() {} }
    const presetFs = { preset: true }
    window.__DESKTOP_PLUGIN_FS__ = presetFs
    const ok = await desktopPluginInit({ loadDialog: async () => dialog, loadFs: () => ({}), settleMs: 0 })
    expect(ok).toBe(true)
    expect(window.__DESKTOP_PLUGIN_DIALOG__).toBe(dialog)
    expect(window.__DESKTOP_PLUGIN_FS__).toBe(presetFs)
    await expect(window.__DESKTOP__.app.getVersion()).resolves.toBe('1.0.0')
    expect(out.texts().at(-1)).toBe('[Desktop Plugins] Loaded plugins: dialog, fs')
  })

  it('goes on without a client that fails to load and resolves false when none loaded', async () => {
    setUserAgent('desktop')
    ipc.handlers['plugin:app|version'] = () => '1.0.0'
    const broken = () => { throw new Error('chunk missing') }
    await expect(desktopPluginInit({ loadDialog: broken, loadFs: () => ({}), settleMs: 0 })).resolves.toBe(true)
    delete window.__DESKTOP_PLUGIN_FS__
    await expect(desktopPluginInit({ loadDialog: broken, loadFs: broken, settleMs: 0 })).resolves.toBe(false)
    expect(out.lines.some(([level, text]) => level === 'warn' && text.includes('__DESKTOP_PLUGIN_DIALOG__'))).toBe(true)
  })

  it('the real dialog client calls the dialog plugin commands', async () => {
    const dialog = await import('./dialogClient.js')
    ipc.handlers['plugin:dialog|confirm'] = () => true
    await expect(dialog.confirm('Delete?')).resolves.toBe(true)
    expect(ipc.calls[0]).toMatchObject({ cmd: 'plugin:dialog|confirm', args: { message: 'Delete?' } })
  })
})
