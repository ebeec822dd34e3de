import { describe, expect, it } from 'vitest'
import { useNodeRegistry } from './useNodeRegistry.js'

describe('useNodeRegistry', () => {
  it('shares one map: the later entry wins, removing an unknown id is harmless', () => {
    const first = useNodeRegistry()
    const second = useNodeRegistry()
    const early = { executePrompt: () => 'early' }
    const late = { executePrompt: () => 'late' }
    first.registerNode('node-1', early)
    second.registerNode('node-1', late)
    expect(first.getNode('node-1')).toBe(late)
    first.unregisterNode('node-unknown')
    expect(second.getNode('node-1')).toBe(late)
    second.unregisterNode('node-1')
    expect(first.getNode('node-1')).toBeUndefined()
    first.registerNode('node-2', early)
    first.clearRegistry()
    expect(first.getNode('node-2')).toBeUndefined()
  })
})
