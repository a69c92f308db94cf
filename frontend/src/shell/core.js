// The command bridge: calls a back-end command or a granted shell operation by
// name. The transport, its callbacks and the invoke key live in the bridge script
// the launcher places into the page (bridge.js); this module only reaches it.

import { INTERNALS } from './names.js'

// The bridge script, once it is there: calls made before it is installed wait,
// looking for it every 50 ms.
export function bridge() {
  return new Promise((resolve) => {
    const look = () => {
      const internals = globalThis[INTERNALS]
      if (internals) resolve(internals)
      else setTimeout(look, 50)
    }
    look()
  })
}

// Resolves with the command's JSON result; rejects with its failure value.
export async function invoke(cmd, args = {}, options) {
  return (await bridge()).invoke(cmd, args, options)
}

function internals() {
  const internals = globalThis[INTERNALS]
  if (!internals) throw new Error("Немає зв'язку з лаунчером")
  return internals
}

// Registers a callback the shell may call by its number; `once` drops it after the first call.
export function transformCallback(callback, once = false) {
  return internals().transformCallback(callback, once)
}

export function unregisterCallback(id) {
  internals().unregisterCallback(id)
}

// A stream of numbered messages from a long shell operation, delivered in number
// order; the channel is dropped after its end message.
export class Channel {
  #next = 0
  #early = new Map()
  #ended = false

  constructor(onmessage = () => {}) {
    this.onmessage = onmessage
    this.id = transformCallback((raw) => this.#receive(raw))
  }

  #receive({ index, message, end }) {
    if (this.#ended) return
    this.#early.set(index, { message, end })
    while (this.#early.has(this.#next)) {
      const item = this.#early.get(this.#next)
      this.#early.delete(this.#next)
      this.#next += 1
      if (item.end) {
        this.#ended = true
        this.#early.clear()
        unregisterCallback(this.id)
        return
      }
      this.onmessage(item.message)
    }
  }

  toJSON() {
    return `__CHANNEL__:${this.id}`
  }
}
