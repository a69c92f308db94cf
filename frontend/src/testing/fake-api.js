// A stand-in for the API object in the page's tests: every method a mock with a
// plain answer, events raised by hand with `emit`. Records are copied on every
// answer, as they would cross the bridge.
import { vi } from 'vitest'

export const FOUND = { dir: 'D:\\Games\\The Witcher 3', store: 'steam', status: 'found', message: null }
export const MISSING = { dir: null, store: 'unknown', status: 'missing', message: null }

export const SETTINGS = {
  game_dir: FOUND.dir,
  key_like: 'IK_Equals',
  key_dislike: 'IK_Minus',
  hints: true,
  pad: true,
  voting: true,
  autostart: true,
  tray: true,
  stats: true,
  auto_update: true,
}

export const RELAY = {
  log_found: true,
  last_sent: null,
  last_ready: null,
  queue: 0,
  heard: 0,
  auth_lost: false,
  game_votes: null,
  launch_flag: 'present',
  shortcuts: null,
}

export const component = (id, fields = {}) => ({
  id,
  name: id === 'voice' ? 'Озвучка гри' : 'Озвучка відеороликів',
  dir: id === 'voice' ? 'modZornivel' : 'modZornivelVideo',
  latest: id === 'voice' ? '0.10' : '0.3',
  size: id === 'voice' ? 4_112_934_488 : 3_622_976_296,
  wish: true,
  state: 'ours',
  version: id === 'voice' ? '0.10' : '0.3',
  action: null,
  origin: null,
  workshop: false,
  workshop_items: [],
  tampered: false,
  rebuilt: false,
  needs_ack: [],
  channel: null,
  build: null,
  ...fields,
})

export const voice = (fields) => component('voice', fields)
export const video = (fields) => component('video', fields)

export const USER = { name: 'Лісова Мавка', avatar: null, handle: 'lisova-mavka' }

export function release({ version = '0.10', force = false, tooOld = false, components } = {}) {
  return {
    manifest: { version, date: '2026-10-15', changes: [], force },
    launcher_too_old: tooOld,
    components: components ?? [component('voice'), component('video')],
  }
}

export function stateView(fields = {}) {
  return {
    version: '0.3.2',
    settings: { ...SETTINGS },
    game: { ...FOUND },
    game_confirmed: true,
    game_options: [],
    components: [component('voice'), component('video')],
    user: null,
    relay: { ...RELAY },
    bg: { state: 'idle', version: null, error: null },
    channel: 'beta',
    ...fields,
  }
}

function copy(value) {
  if (value === undefined) return null
  try {
    return structuredClone(value)
  } catch {
    return value // a record with methods (an update offer) is handed over as it is
  }
}

// `answers` replaces the plain answer of a method: a value, or a function
// called with the method's arguments (it may throw or answer a promise).
export function fakeApi(answers = {}) {
  const handlers = new Map()
  const plain = {
    getState: () => stateView(),
    findGame: () => FOUND,
    pickGameDir: () => FOUND,
    setGameDir: () => FOUND,
    fetchManifest: () => release(),
    components: () => [component('voice'), component('video')],
    setComponent: () => [component('voice'), component('video')],
    setChannel: () => ({ channel: 'beta', components: [] }),
    acknowledge: () => [component('voice'), component('video')],
    apply: () => ({ components: [component('voice'), component('video')], warnings: [] }),
    verify: () => ({ ok: true, checked: 6, bad: [], missing: [] }),
    configureGame: () => [],
    play: () => ({ updated: null, background: null }),
    startPairing: () => null,
    pairCode: () => USER,
    me: () => null,
    logout: () => null,
    saveSettings: (settings) => ({ settings, warnings: [] }),
    keyConflicts: () => [],
    openSite: () => null,
    openWorkshop: () => null,
    workshopUnsubscribe: () => ({ done: [], error: null, components: [] }),
    fixLaunchFlag: () => 'Параметр -debugscripts дописано в Steam.',
    fixShortcuts: () => 'Ярлик гри на робочому столі вже запускає її з -debugscripts.',
    relay: () => ({ ...RELAY }),
    minimize: () => null,
    close: () => null,
    launcherUpdate: () => null,
    ...answers,
  }
  const api = { mock: false }
  for (const [name, answer] of Object.entries(plain)) {
    api[name] = vi.fn(async (...args) => copy(typeof answer === 'function' ? await answer(...args) : answer))
  }
  api.on = vi.fn(async (event, handler) => {
    handlers.set(event, handler)
    return () => handlers.delete(event)
  })
  api.emit = (event, payload) => handlers.get(event)(copy(payload))
  return api
}

// Lets every pending promise chain run to its end (timers stay where they are).
export async function settle() {
  for (let i = 0; i < 100; i++) await Promise.resolve()
}

// A promise to be resolved or rejected by the test.
export function deferred() {
  let resolve
  let reject
  const promise = new Promise((yes, no) => {
    resolve = yes
    reject = no
  })
  return { promise, resolve, reject }
}

export function memoryStorage(initial = {}) {
  const values = new Map(Object.entries(initial))
  return {
    getItem: (key) => (values.has(key) ? values.get(key) : null),
    setItem: (key, value) => values.set(key, String(value)),
    values,
  }
}
