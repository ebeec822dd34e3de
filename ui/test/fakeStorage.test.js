import { afterEach, describe, it } from 'vitest'
import { installFakeStorage } from './fakeStorage.js'
import { runStorageCase, storageCases } from './storageCases.js'

// The same cases run against the backend in tests/e2e/storage.test.js.
describe('the storage fake answers as the backend does', () => {
  let store
  afterEach(() => store?.uninstall())

  for (const kase of storageCases) {
    it(kase.name, async () => {
      store = installFakeStorage()
      await runStorageCase(kase, {
        call: (cmd, args) =>
          window.__DESKTOP_INTERNALS__.invoke(cmd, args).then((ok) => ({ ok }), (err) => ({ err })),
        // Its clock moves on at every save.
        nextSecond: async () => {},
      })
    })
  }
})
