import { INTERNALS, PAGE_INTERFACE } from '../shell/names.js'
import { createDemo } from './demo.js'
import { buildShellClient } from './shell.js'

export const NO_LAUNCHER = "Немає зв'язку з лаунчером"
const BRIDGE_WAIT_MS = 10_000

export function hasShellGlobals(win) {
  return Boolean(win[INTERNALS] || win[PAGE_INTERFACE])
}

// The launcher serves the page over plain http from a host under `.localhost`,
// or, in the Linux host, from its own scheme `zornivel:`.
export function isLauncherOrigin(location) {
  if (location.protocol === 'zornivel:') return true
  return location.protocol === 'http:' && location.hostname.endsWith('.localhost')
}

function failAfter(ms, text) {
  return new Promise((_, reject) => setTimeout(() => reject(new Error(text)), ms))
}

// Which API object the page gets, chosen once when the page loads. Inside the
// launcher the page never falls back to the demo: a page served from the
// launcher's origin whose bridge does not appear fails with an error instead of
// showing canned data.
export function chooseApi(win, { shell = buildShellClient, demo = createDemo, bridgeWaitMs = BRIDGE_WAIT_MS } = {}) {
  if (hasShellGlobals(win) || isLauncherOrigin(win.location)) {
    return Promise.race([shell(), failAfter(bridgeWaitMs, NO_LAUNCHER)])
  }
  return Promise.resolve(demo(new URLSearchParams(win.location.search)))
}

let chosen = null

// The page's API object (a promise of it).
export function api() {
  chosen ??= chooseApi(window)
  return chosen
}
