// Dialog plugin client; loaded on demand as its own small chunk.
import { invoke } from './ipc.js'

export const open = (options = {}) => invoke('plugin:dialog|open', { options })
export const save = (options = {}) => invoke('plugin:dialog|save', { options })
export const message = (text, options = {}) =>
  invoke('plugin:dialog|message', { message: String(text), ...options })
export const ask = (text, options = {}) =>
  invoke('plugin:dialog|ask', { message: String(text), ...options })
export const confirm = (text, options = {}) =>
  invoke('plugin:dialog|confirm', { message: String(text), ...options })
