// Canned records of the demo back end, shaped like the launcher's own.

export const DEMO_VERSION = '0.1.6'

export const COPIES = {
  steam: { dir: 'D:\\SteamLibrary\\steamapps\\common\\The Witcher 3', store: 'steam', status: 'found', message: null },
  gog: { dir: 'C:\\GOG Games\\The Witcher 3 Wild Hunt GOTY', store: 'gog', status: 'found', message: null },
}
export const NO_GAME = { dir: null, store: 'unknown', status: 'missing', message: null }

export const CATALOGUE = [
  { id: 'voice', name: 'Озвучка гри', dir: 'modZornivel', latest: '0.10', size: 4_112_934_488 },
  { id: 'video', name: 'Озвучка відеороликів', dir: 'modZornivelVideo', latest: '0.3', size: 3_622_976_296 },
]
export const BETA_VOICE_LATEST = '0.9'

export const WORKSHOP_ITEM = '2938470115'

const copy = (live, off, version, flags = {}) => ({ live, off, version, ...flags })

export const VOICE_SCENARIOS = {
  missing: copy('none', 'none', null),
  none: copy('none', 'none', null),
  manual: copy('manual', 'none', null),
  installed: copy('ours', 'none', '0.10'),
  update: copy('ours', 'none', '0.9'),
  off: copy('none', 'ours', '0.10'),
  beta: copy('ours', 'none', '0.9', { channel: 'beta', build: '20261108-1405' }),
}

// Special voice copies: they override the scenario's place, version and flags,
// never its channel and build.
const special = (live, version, flags) => ({
  ...copy(live, 'none', version),
  vortex: false,
  workshop: false,
  tampered: false,
  rebuilt: false,
  ...flags,
})
export const VOICE_SPECIALS = {
  vortex: special('manual', null, { vortex: true }),
  workshop: special('ours', '0.10', { workshop: true }),
  tampered: special('ours', '0.10', { tampered: true, vortex: true }),
  rebuild: special('ours', '0.10', { rebuilt: true }),
}

export const VIDEO_SCENARIOS = {
  none: copy('none', 'none', null),
  ours: copy('ours', 'none', '0.3'),
  old: copy('ours', 'none', '0.2'),
  off: copy('none', 'ours', '0.3'),
  manual: copy('manual', 'none', null),
}

export const DEMO_USER = { name: 'Лісова Мавка', avatar: null, handle: 'lisova-mavka' }
export const DEMO_VOTES = { up: 128, down: 17, total: 145 }

const achievement = (id, title, text, icon, tier, goal, progress, unlockedAt, rarity) => ({
  id,
  title,
  text,
  icon,
  tier,
  goal,
  progress,
  unlocked_at: unlockedAt,
  rarity,
})

export const SITE_STATS = {
  seasoned: {
    votes: 137,
    pick: 96,
    none: 28,
    polish: 13,
    level: 'Знавець',
    next: { name: 'Майстер', at: 200 },
    rank: 12,
    voters: 412,
    streak: 4,
    week: 21,
    achievements: 6,
    ach_total: 32,
    ach: [
      achievement('first-vote', 'Перший голос', 'Віддай перший голос', 'first-vote', 1, 1, 1, '2026-09-02T18:11:04Z', 71.5),
      achievement('ten-votes', 'Десятка', 'Віддай 10 голосів', 'ten-votes', 1, 10, 10, '2026-09-05T20:40:12Z', 44),
      achievement('in-game', 'Голос із гри', 'Проголосуй просто в грі', 'in-game', 2, 1, 1, '2026-09-10T21:02:55Z', 23.2),
      achievement('streak-3', 'Три дні поспіль', 'Голосуй три дні поспіль', 'streak-3', 2, 3, 3, '2026-09-21T19:15:00Z', 18),
      achievement('hundred', 'Сотня', 'Віддай 100 голосів', 'hundred', 3, 100, 100, '2026-10-19T22:30:41Z', 6.4),
      achievement('night-owl', 'Нічний сич', 'Голосуй після опівночі', 'night-owl', 4, 1, 1, '2026-11-01T01:12:09Z', null),
    ],
    ach_next: [
      achievement('two-hundred', 'Дві сотні', 'Віддай 200 голосів', 'two-hundred', 3, 200, 137, null, 2.1),
      achievement('streak-7', 'Тиждень поспіль', 'Голосуй сім днів поспіль', 'streak-7', 3, 7, 4, null, 4),
    ],
  },
  new: {
    votes: 0,
    pick: 0,
    none: 0,
    polish: 0,
    level: 'Новачок',
    next: { name: 'Слухач', at: 10 },
    rank: null,
    voters: 412,
    streak: 0,
    week: 0,
    achievements: 0,
    ach_total: 32,
  },
}

export const RELEASES = {
  stable: { version: '0.10', date: '2026-10-15' },
  beta: { version: '0.9', date: '2026-11-08' },
}
export const RELEASE_FILE = { path: 'content/plpc.w3speech', size: 4_094_874_515 }
export const RELEASE_CHANGES = [
  'Переозвучено діалоги Кривавого Барона',
  'Нові репліки Лютика в Новіграді',
  'Виправлено гучність голосів у катсценах',
  'Субтитри тепер збігаються з озвучкою',
]

export const KEY_CONFLICTS = { IK_S: 'SkipCutscene', IK_U: 'CommunityMenu', IK_Home: 'Panel' }

export { STORE_CLIENTS } from '../stores.js'
