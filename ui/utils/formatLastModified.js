// "Last modified" text of a session card from Unix seconds. Worked out at
// render time; nothing keeps it current.
const MINUTE = 60_000
const HOUR = 3_600_000
const DAY = 86_400_000

export function formatLastModified(updatedAt, now = Date.now()) {
  if (!updatedAt) return 'Never'
  const age = now - updatedAt * 1000
  if (age < DAY) {
    if (age < MINUTE) return 'Just now'
    if (age < HOUR) return `${Math.floor(age / MINUTE)}m ago`
    return `${Math.floor(age / HOUR)}h ago`
  }
  return new Date(updatedAt * 1000).toLocaleDateString()
}
