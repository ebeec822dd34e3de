// Test double for the shell's IPC bridge. Handlers get the argument object and
// may return a value, a promise, or throw; a thrown/rejected value reaches the
// caller unchanged, as the shell rejects with the plain error text.
export function installFakeIpc(handlers = {}) {
  const calls = []
  const invoke = (cmd, args = {}, options) => {
    calls.push({ cmd, args, options })
    const handler = handlers[cmd]
    if (!handler) return Promise.reject(`Command ${cmd} not found`)
    try {
      return Promise.resolve(handler(args, options))
    } catch (err) {
      return Promise.reject(err)
    }
  }
  window.__DESKTOP_INTERNALS__ = { invoke }
  return {
    calls,
    handlers,
    invoke,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    uninstall() {
      delete window.__DESKTOP_INTERNALS__
    },
  }
}
