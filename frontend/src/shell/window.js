import { invoke } from './core.js'
import { INTERNALS } from './names.js'

// The window the page lives in (the launcher has only `main`).
export function getCurrentWindow() {
  const label = globalThis[INTERNALS]?.metadata?.currentWindow?.label ?? 'main'
  const call = (operation) => () => invoke(`plugin:window|${operation}`, { label })
  return {
    label,
    minimize: call('minimize'),
    close: call('close'),
    startDragging: call('start_dragging'),
    toggleMaximize: call('internal_toggle_maximize'),
  }
}
