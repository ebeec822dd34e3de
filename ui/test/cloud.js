// Helpers for tests that run the cloud connectors against the local
// stand-ins of tests/fakes/cloud.js (node environment: real sockets).
import { inspect } from 'node:util'
import { afterAll, afterEach, beforeAll } from 'vitest'
import { startCloudFakes } from '../../tests/fakes/cloud.js'
import { installFakeIpc } from './ipc.js'

export { headerValues, PNG_BASE64, VERIFICATION_MESSAGE } from '../../tests/fakes/cloud.js'

export const KEYS = Object.freeze({
  openai_api_key: 'sk-test-openai-4f1c9e2b7a',
  anthropic_api_key: 'sk-ant-test-8d3e6a0c51',
  gemini_api_key: 'AIza-test-gemini-2b9f07',
  perplexity_api_key: 'pplx-test-61e4c8d2aa',
})

// The stand-ins for one test file: started once, emptied after each test.
export function useCloudFakes() {
  const ctx = { fakes: null }
  beforeAll(async () => {
    ctx.fakes = await startCloudFakes()
  })
  afterEach(() => ctx.fakes?.reset())
  afterAll(() => ctx.fakes?.close())
  return ctx
}

// The settings the connectors read their keys from.
export function installKeys(keys = KEYS) {
  globalThis.window ??= {}
  return installFakeIpc({ get_setting: ({ key }) => keys[key] ?? null })
}

// Everything written to the console, objects spelled out in full, to search
// for a key that must not be there.
export function consoleDump(log) {
  return log.lines.map((row) => row.map((v) => (typeof v === 'string' ? v : inspect(v, { depth: 12 }))).join(' ')).join('\n')
}
