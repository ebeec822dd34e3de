// In-memory stand-in for the backend's flow, settings and prompt commands, installed
// as the shell's IPC bridge. It answers as the backend does: plain-string
// rejections, compact records, newest save first, created_at kept on a
// re-save. ui/test/storageCases.js holds the cases both must pass.
//
//   const store = installFakeStorage()
//   store.failWith('save_flow', 'disk full')     // every later call fails
//   store.failOnce('get_setting', 'locked', (a) => a.key === 'openai_api_key')
//   const gate = store.hold('save_flow')         // answers wait for gate.release()
import { installFakeIpc } from './ipc.js'

export function installFakeStorage({ flows = [], settings = {}, prompts = [] } = {}) {
  // Wall-clock seconds, strictly increasing so that save order decides ties.
  let clock = 0
  const tick = () => (clock = Math.max(Math.floor(Date.now() / 1000), clock + 1))
  const flowRows = new Map(flows.map((f) => [f.id, { ...f }]))
  const settingRows = new Map(Object.entries(settings))
  const settingMeta = new Map() // key -> { id, updated_at } of saved rows
  // Prompt rows as get_all_prompts answers them; ids grow and are never reused.
  const promptRows = prompts.map((p, i) => ({ id: i + 1, created_at: 0, updated_at: 0, ...p }))
  let nextPromptId = promptRows.reduce((max, p) => Math.max(max, p.id), 0) + 1
  const failures = []
  const holds = new Map()

  const commands = {
    save_flow({ id, name, data }) {
      if (id === '') throw 'Flow ID cannot be empty'
      if (name === '') throw 'Flow name cannot be empty'
      if (data === '') throw 'Flow data cannot be empty'
      try {
        JSON.parse(data)
      } catch (err) {
        throw `Invalid JSON data in flow: ${err.message}`
      }
      const t = tick()
      const created = flowRows.get(id)?.created_at ?? t
      flowRows.delete(id)
      flowRows.set(id, { id, name, data, created_at: created, updated_at: t })
      return null
    },
    get_flow: ({ id }) => (flowRows.has(id) ? { ...flowRows.get(id) } : null),
    get_all_flows_metadata: () =>
      [...flowRows.values()]
        .reverse()
        .sort((a, b) => b.updated_at - a.updated_at)
        .map((f) => ({ id: f.id, name: f.name, data: '', created_at: f.created_at, updated_at: f.updated_at })),
    delete_flow({ id }) {
      flowRows.delete(id)
      return null
    },
    // A save replaces the row: a new id, and the key moves to the end.
    save_setting({ key, value }) {
      settingRows.delete(key)
      settingRows.set(key, value)
      settingMeta.set(key, { id: crypto.randomUUID(), updated_at: tick() })
      return null
    },
    get_setting: ({ key }) => (settingRows.has(key) ? settingRows.get(key) : null),
    get_all_settings: () =>
      [...settingRows].map(([key, value]) => {
        const meta = settingMeta.get(key) ?? { id: crypto.randomUUID(), updated_at: clock }
        return { id: meta.id, key, value, updated_at: meta.updated_at }
      }),
    save_prompt({ name, prompt, modelProvider, model, modelConfig }) {
      const t = tick()
      const row = { id: nextPromptId++, name, prompt, model_provider: modelProvider, model, model_config: modelConfig }
      promptRows.push({ ...row, created_at: t, updated_at: t })
      return null
    },
    get_all_prompts: () =>
      [...promptRows].reverse().sort((a, b) => b.created_at - a.created_at).map((p) => ({ ...p })),
    delete_prompt({ id }) {
      const i = promptRows.findIndex((p) => p.id === id)
      if (i >= 0) promptRows.splice(i, 1)
      return null
    },
  }

  const handlers = {}
  for (const [cmd, body] of Object.entries(commands)) {
    handlers[cmd] = async (args) => {
      const gate = holds.get(cmd)
      if (gate) await gate.wait()
      const i = failures.findIndex((f) => f.cmd === cmd && f.when(args))
      if (i >= 0) {
        const { text, once } = failures[i]
        if (once) failures.splice(i, 1)
        throw text
      }
      return body(args)
    }
  }
  const ipc = installFakeIpc(handlers)

  return {
    ...ipc,
    flowRows,
    settingRows,
    promptRows,
    failWith(cmd, text, when = () => true) {
      failures.push({ cmd, text, when, once: false })
    },
    failOnce(cmd, text, when = () => true) {
      failures.push({ cmd, text, when, once: true })
    },
    // Holds each call of `cmd` until released, one at a time or all at once.
    hold(cmd) {
      const pending = []
      const gate = {
        wait: () => new Promise((resolve) => pending.push(resolve)),
        get pending() {
          return pending.length
        },
        releaseOne() {
          pending.shift()?.()
        },
        releaseAll() {
          holds.delete(cmd)
          pending.splice(0).forEach((r) => r())
        },
      }
      holds.set(cmd, gate)
      return gate
    },
  }
}
