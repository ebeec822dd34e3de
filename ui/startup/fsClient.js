// File-system plugin client. The window's permission set refuses every one of
// these calls; the client exists so the plug-in set-up can offer it.
import { invoke } from './ipc.js'

export const readTextFile = (path, options = {}) => invoke('plugin:fs|read_text_file', { path, options })
export const readFile = (path, options = {}) => invoke('plugin:fs|read_file', { path, options })
export const writeTextFile = (path, data, options = {}) =>
  invoke('plugin:fs|write_text_file', { path, data, options })
export const exists = (path, options = {}) => invoke('plugin:fs|exists', { path, options })
export const mkdir = (path, options = {}) => invoke('plugin:fs|mkdir', { path, options })
export const readDir = (path, options = {}) => invoke('plugin:fs|read_dir', { path, options })
export const remove = (path, options = {}) => invoke('plugin:fs|remove', { path, options })
