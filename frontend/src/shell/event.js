import { invoke, transformCallback, unregisterCallback } from './core.js'

// Listens to a back-end event; the handler gets the shell's event record
// ({ event, id, payload }). Answers a function that stops the listening.
export async function listen(event, handler) {
  const callback = transformCallback(handler)
  const eventId = await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: callback })
  return async () => {
    unregisterCallback(callback)
    await invoke('plugin:event|unlisten', { event, eventId })
  }
}
