// Plug-in set-up for pages running inside the desktop shell. In this app the
// shell injects no __DESKTOP__ and keeps the platform's user agent, so
// detection fails and nothing below the first step runs; it stays for pages
// hosted by a shell that does announce itself.
import { invoke } from './ipc.js'
import * as fsClient from './fsClient.js'

const PREFIX = '[Desktop Plugins]'
const SHELL_NAME = 'desktop'

const defaults = {
  loadDialog: () => import('./dialogClient.js'),
  loadFs: () => fsClient,
  settleMs: 500,
}

export function isDesktopShell(win = window) {
  if (win.__DESKTOP__) return true
  const agent = win.navigator?.userAgent ?? ''
  return agent.toLowerCase().includes(SHELL_NAME)
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

function describeGlobal(name) {
  const value = window[name]
  if (value) console.log(`${PREFIX} ${name} keys:`, Object.keys(value))
  else console.warn(`${PREFIX} ${name} is not available`)
}

async function initCoreApi() {
  try {
    const version = await invoke('plugin:app|version')
    console.log(`${PREFIX} Core API available, app version:`, version)
  } catch (err) {
    console.error(`${PREFIX} Core API not available:`, err)
    return false
  }
  window.__DESKTOP__ ??= {
    invoke,
    app: { getVersion: () => invoke('plugin:app|version') },
  }
  return true
}

async function loadPlugin(label, globalName, load, loaded) {
  try {
    const client = await load()
    window[globalName] ??= client
    loaded.push(label)
    console.log(`${PREFIX} ${label} plugin loaded`)
  } catch (err) {
    console.error(`${PREFIX} Failed to load ${label} plugin:`, err)
  }
}

export async function desktopPluginInit(options = {}) {
  const { loadDialog, loadFs, settleMs } = { ...defaults, ...options }
  try {
    if (!isDesktopShell()) {
      console.log(`${PREFIX} Desktop shell not detected, skipping plugin initialization`)
      return false
    }
    console.log(`${PREFIX} Desktop shell detected, initializing plugins`)
    if (!(await initCoreApi())) return false

    const loaded = []
    await loadPlugin('dialog', '__DESKTOP_PLUGIN_DIALOG__', loadDialog, loaded)
    await loadPlugin('fs', '__DESKTOP_PLUGIN_FS__', loadFs, loaded)

    await sleep(settleMs)
    for (const name of ['__DESKTOP__', '__DESKTOP_PLUGIN_DIALOG__', '__DESKTOP_PLUGIN_FS__']) {
      describeGlobal(name)
    }
    console.log(`${PREFIX} Loaded plugins: ${loaded.join(', ')}`)
    return loaded.length > 0
  } catch (err) {
    console.error(`${PREFIX} Plugin initialization failed:`, err)
    return false
  }
}
