import { invoke } from './core.js'

// The native file and folder picker: answers the chosen path, or null when cancelled.
export function open(options = {}) {
  return invoke('plugin:dialog|open', { options })
}
