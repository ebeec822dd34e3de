// The one way to the shell: the bridge it installs before any page script.
export function invoke(cmd, args = {}, options) {
  return window.__DESKTOP_INTERNALS__.invoke(cmd, args, options)
}
