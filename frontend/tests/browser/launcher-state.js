// Records the stand-in launcher answers with in the browser tests, shaped as
// the back end's own.
import { ok } from './harness.js'

const GAME = { dir: 'D:\\SteamLibrary\\steamapps\\common\\The Witcher 3', store: 'steam', status: 'found', message: null }

export function component(fields) {
  return {
    latest: null,
    size: 0,
    wish: true,
    state: 'ours',
    version: null,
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
  }
}

export const voice = (fields = {}) =>
  component({ id: 'voice', name: 'Озвучка гри', dir: 'modZornivel', latest: '0.10', size: 4_112_934_488, ...fields })
export const video = (fields = {}) =>
  component({ id: 'video', name: 'Озвучка відеороликів', dir: 'modZornivelVideo', latest: '0.3', size: 3_622_976_296, ...fields })

const CHANGES = [
  'Переозвучено діалоги Кривавого Барона',
  'Нові репліки Лютика в Новіграді',
  'Виправлено тихий звук у катсценах Скелліге',
  'Оновлено субтитри до нової озвучки',
]

// The answers of a launcher with the game found and these components.
export function launcherAnswers(components, relay = {}) {
  const state = {
    version: '0.3.2',
    settings: {
      game_dir: GAME.dir,
      key_like: 'IK_Equals',
      key_dislike: 'IK_Minus',
      hints: true,
      pad: true,
      voting: true,
      autostart: true,
      tray: true,
      stats: true,
      auto_update: false,
    },
    game: GAME,
    game_confirmed: true,
    game_options: [],
    components,
    user: null,
    relay: {
      log_found: true,
      last_sent: null,
      last_ready: null,
      queue: 0,
      heard: 0,
      auth_lost: false,
      game_votes: null,
      launch_flag: 'present',
      shortcuts: null,
      ...relay,
    },
    bg: { state: 'idle', version: null, error: null },
    channel: 'stable',
  }
  const release = {
    manifest: { version: '0.10', date: '2026-10-15', changes: CHANGES, force: false, files: [] },
    launcher_too_old: false,
    components,
  }
  return {
    get_state: ok(state),
    fetch_manifest: ok(release),
    components: ok(components),
    workshop_unsubscribe: ok({ done: [], error: null, components }),
    me: ok(null),
    'plugin:event|listen': ok(5),
  }
}
