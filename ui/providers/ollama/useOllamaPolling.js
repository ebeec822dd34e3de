// The repeating check that runs while the Ollama server is missing. Each
// failed tick stretches the period (×1.5, at most 30 s); a tick that finds
// the server stops the timer. Restarting goes back to the first period but
// keeps the count of failed ticks, so the stretch carries on after it.
export const FIRST_PERIOD_MS = 1000
export const BACKOFF_FACTOR = 1.5
export const LONGEST_PERIOD_MS = 30000

export function backoffPeriod(failedTicks) {
  return Math.min(FIRST_PERIOD_MS * BACKOFF_FACTOR ** failedTicks, LONGEST_PERIOD_MS)
}

// `idle()` true: the tick does nothing. `check()` resolves with the
// availability and never fails.
export function createOllamaPolling({ idle, check }) {
  let timer = null
  let failedTicks = 0

  function schedule(period) {
    clearInterval(timer)
    timer = setInterval(tick, period)
  }

  async function tick() {
    if (idle()) return
    const found = await check()
    if (found) {
      console.log('Ollama became available, clearing check interval')
      stop()
      return
    }
    failedTicks += 1
    schedule(backoffPeriod(failedTicks))
  }

  function start() {
    schedule(FIRST_PERIOD_MS)
  }

  function stop() {
    clearInterval(timer)
    timer = null
    failedTicks = 0
  }

  return { start, stop, isRunning: () => timer !== null }
}
