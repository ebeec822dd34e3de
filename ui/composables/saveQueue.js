// Keeps saves of one key from overtaking each other: at most one send per key
// is in flight; a save asked for meanwhile waits, and a newer one replaces the
// waiting one. Every caller's promise settles with the outcome of the send
// that carried its state or a newer one. `beforeSend(payload)` is awaited
// before each send (the payload is fixed already).
export function createSaveQueue(send, { beforeSend = () => undefined } = {}) {
  // key -> { waiting: { payload, waiters } | null }
  const lanes = new Map()

  function settle(waiters, ok, value) {
    for (const w of waiters) (ok ? w.resolve : w.reject)(value)
  }

  function run(key, payload, waiters) {
    Promise.resolve()
      .then(() => beforeSend(payload))
      .then(() => send(payload))
      .then(
        (value) => settle(waiters, true, value),
        (err) => settle(waiters, false, err),
      )
      .finally(() => {
        const lane = lanes.get(key)
        const next = lane.waiting
        if (!next) {
          lanes.delete(key)
          return
        }
        lane.waiting = null
        run(key, next.payload, next.waiters)
      })
  }

  return function enqueue(key, payload) {
    return new Promise((resolve, reject) => {
      const waiter = { resolve, reject }
      const lane = lanes.get(key)
      if (!lane) {
        lanes.set(key, { waiting: null })
        run(key, payload, [waiter])
        return
      }
      // The replaced state is never sent; its callers ride on the newer one.
      const waiters = lane.waiting ? [...lane.waiting.waiters, waiter] : [waiter]
      lane.waiting = { payload, waiters }
    })
  }
}
