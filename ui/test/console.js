import { vi } from 'vitest'

// Captures console output as [level, ...args] rows, silencing it.
export function captureConsole() {
  const lines = []
  for (const level of ['log', 'warn', 'error', 'info']) {
    vi.spyOn(console, level).mockImplementation((...args) => lines.push([level, ...args]))
  }
  return {
    lines,
    texts: () => lines.map(([, first]) => String(first)),
  }
}
