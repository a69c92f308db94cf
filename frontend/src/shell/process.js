import { invoke } from './core.js'

// Restarts the launcher.
export function relaunch() {
  return invoke('plugin:process|restart')
}
