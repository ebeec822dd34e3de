// Loads the Ollama service afresh for a test: its state is module-wide and
// its page start (an initialize, two window listeners) runs on import.
import { setImmediate as realSetImmediate } from 'node:timers'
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

// Lets every promise chain that waits on no timer run to its end, however
// long: a turn of the real event loop comes only once the microtask queue is
// empty. Fake timers stay where they are; tests move them explicitly.
export function settle() {
  return new Promise((resolve) => realSetImmediate(resolve))
}

export function deferred() {
  let resolve
  const promise = new Promise((r) => {
    resolve = r
  })
  return { promise, resolve }
}
