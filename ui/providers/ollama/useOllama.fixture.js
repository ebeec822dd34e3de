// Loads the Ollama service afresh for a test: its state is module-wide and
// its page start (an initialize, two window listeners) runs on import.
import { vi } from 'vitest'
import { installFakeIpc } from '../../test/ipc.js'

let ipc = null
let listeners = []

// `load` imports whatever needs the fresh service; it runs after the reset.
export async function loadService(handlers, load = () => import('./useOllama.js')) {
  ipc = installFakeIpc(handlers)
  const spy = vi.spyOn(window, 'addEventListener')
  vi.resetModules()
  const loaded = await load()
  listeners = spy.mock.calls.map(([type, fn]) => [type, fn])
  spy.mockRestore()
  await settle()
  return { ipc, loaded }
}

export function unloadService() {
  for (const [type, fn] of listeners) window.removeEventListener(type, fn)
  listeners = []
  ipc?.uninstall()
  ipc = null
}

// Lets the awaited fake backend calls run to their end.
export async function settle() {
  for (let i = 0; i < 30; i++) await Promise.resolve()
}

export function deferred() {
  let resolve
  const promise = new Promise((r) => {
    resolve = r
  })
  return { promise, resolve }
}
