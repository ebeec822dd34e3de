import { describe, it, expect, afterEach, vi } from 'vitest'
import { installFakeIpc } from '../test/ipc.js'
import { useOllama } from './useOllama.js'

let ipc
afterEach(() => {
  ipc?.uninstall()
  localStorage.clear()
})

describe('useOllama (stand-in)', () => {
  it('is initialised after the first check and follows the reply', async () => {
    let reply = 'unavailable'
    ipc = installFakeIpc({ check_ollama: () => reply })
    const { initialize, isInitialized, isOllamaAvailable } = useOllama()
    await expect(initialize()).resolves.toBe(false)
    expect(isInitialized.value).toBe(true)
    expect(isOllamaAvailable.value).toBe(false)
    reply = 'available'
    await expect(initialize()).resolves.toBe(true)
    expect(ipc.callsOf('check_ollama')[0].args).toEqual({ address: 'http://localhost:11434' })
  })

  it('uses the mirrored address and treats a failed call as unavailable', async () => {
    localStorage.setItem('settings', JSON.stringify({ ollamaAddress: 'http://127.0.0.1:9999' }))
    ipc = installFakeIpc({})
    const { initialize, isOllamaAvailable } = useOllama()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await expect(initialize()).resolves.toBe(false)
    expect(isOllamaAvailable.value).toBe(false)
    expect(ipc.calls[0].args.address).toBe('http://127.0.0.1:9999')
  })
})
