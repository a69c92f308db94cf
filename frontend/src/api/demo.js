// The demo back end: the API object of a page opened outside the launcher. It
// answers with canned records shaped like the launcher's, simulates delays,
// progress and events, and keeps just enough state to click through every flow.
// Address parameters choose the scenario (the first value is the default):
//   state   update | missing | none | manual | installed | off | beta   the voice copy
//   voice   vortex | workshop | tampered | rebuild                     a special voice copy
//   video   ours (none with state none or missing) | none | old | off | manual
//   store   steam | epic | gog | unknown        first   absent (confirmed) | 2 | 0 | any (one copy)
//   user    signed in | 0                       site    seasoned | 0 | new
//   voting  on | 0       auto   on | 0          queue   3 (given: no simulated votes)
//   flag    present | client_running | written | failed | no_client | needed
//   cuts    fix | ok | none                     bg      idle | any state text
//   force   1            ws     fail
import { SITE_URL } from '../site.js'
import {
  BETA_VOICE_LATEST,
  CATALOGUE,
  COPIES,
  DEMO_USER,
  DEMO_VERSION,
  DEMO_VOTES,
  KEY_CONFLICTS,
  NO_GAME,
  RELEASE_CHANGES,
  RELEASE_FILE,
  RELEASES,
  SITE_STATS,
  STORE_CLIENTS,
  VIDEO_SCENARIOS,
  VOICE_SCENARIOS,
  VOICE_SPECIALS,
  WORKSHOP_ITEM,
} from './demo-data.js'

const VOTE_EVERY_MS = 15_000
const LAST_SENT_AGO_MS = 420_000
const FLAGS = ['present', 'client_running', 'written', 'failed', 'no_client']
const CODE = /^[A-Za-z0-9]{4}-?[A-Za-z0-9]{4}$/

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
// Answers and events cross the boundary as JSON, as the launcher's do.
const wire = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)))

// Text order in which digit runs compare as numbers: "0.10" is above "0.9".
export function compareVersions(a, b) {
  const runs = (text) => text.match(/\d+|\D+/g) ?? []
  const [x, y] = [runs(a), runs(b)]
  for (let i = 0; i < Math.min(x.length, y.length); i++) {
    const numeric = /^\d/.test(x[i]) && /^\d/.test(y[i])
    const order = numeric ? Number(x[i]) - Number(y[i]) : x[i] < y[i] ? -1 : x[i] > y[i] ? 1 : 0
    if (order !== 0) return Math.sign(order)
  }
  return Math.sign(x.length - y.length)
}

// The pending action of one component in the demo (the launcher decides its own).
export function demoAction(wish, latest, copy) {
  const newer = (version) => Boolean(latest && version) && (compareVersions(latest, version) > 0 || copy.rebuilt)
  if (!wish) return copy.live === 'none' ? null : 'disable'
  if (copy.live === 'ours') return newer(copy.version) ? 'update' : copy.tampered && latest ? 'restore' : null
  if (copy.live === 'manual') return latest ? 'replace' : null
  if (copy.off === 'ours') return newer(copy.version) ? 'enable_update' : 'enable'
  if (copy.off === 'manual') return latest ? 'enable_update' : 'enable'
  return latest ? 'install' : null
}

function readScenario(params) {
  const get = (name) => params.get(name)
  const pick = (value, allowed, fallback) => (allowed.includes(value) ? value : fallback)
  const state = pick(get('state'), Object.keys(VOICE_SCENARIOS), 'update')
  const video = pick(get('video'), Object.keys(VIDEO_SCENARIOS), state === 'none' || state === 'missing' ? 'none' : 'ours')
  const flag = get('flag')
  return {
    state,
    special: VOICE_SPECIALS[get('voice')] ?? null,
    video,
    store: pick(get('store'), ['steam', 'epic', 'gog', 'unknown'], 'steam'),
    first: get('first'),
    signedIn: get('user') !== '0',
    site: get('site') === '0' ? null : get('site') === 'new' ? SITE_STATS.new : SITE_STATS.seasoned,
    voting: get('voting') !== '0',
    autoUpdate: get('auto') !== '0',
    queue: get('queue'),
    flagNeeded: flag === 'needed',
    flag: flag === 'needed' ? 'client_running' : pick(flag, FLAGS, 'present'),
    cuts: pick(get('cuts'), ['fix', 'ok', 'none'], 'fix'),
    bg: get('bg') ?? 'idle',
    force: get('force') === '1',
    workshopFails: get('ws') === 'fail',
  }
}

function firstStartOptions(first) {
  if (first === null) return []
  if (first === '2') return [COPIES.steam, COPIES.gog]
  if (first === '0') return []
  return [COPIES.steam]
}

export function createDemo(params = new URLSearchParams(), { openTab = openInNewTab, log = console.log } = {}) {
  const scenario = readScenario(params)
  const found = { ...(scenario.store === 'gog' ? COPIES.gog : COPIES.steam), store: scenario.store }

  const demo = {
    game: scenario.state === 'missing' ? { ...NO_GAME } : found,
    confirmed: scenario.first === null,
    options: firstStartOptions(scenario.first),
    channel: scenario.state === 'beta' ? 'beta' : 'stable',
    wishes: { voice: scenario.state !== 'off', video: scenario.video !== 'off' },
    acks: new Set(),
    copies: {
      voice: { ...VOICE_SCENARIOS[scenario.state], ...scenario.special },
      video: { ...VIDEO_SCENARIOS[scenario.video] },
    },
    user: scenario.signedIn ? { ...DEMO_USER } : null,
    votes: { ...DEMO_VOTES },
    queue: scenario.queue === null ? 3 : Number(scenario.queue) || 0,
    fixedFlag: null,
    cuts: scenario.cuts,
    flagEventSent: false,
    handlers: new Map(),
  }
  demo.settings = {
    game_dir: demo.game.dir,
    key_like: 'IK_Equals',
    key_dislike: 'IK_Minus',
    hints: true,
    pad: true,
    voting: scenario.voting,
    autostart: true,
    tray: true,
    stats: true,
    auto_update: scenario.autoUpdate,
  }

  const emit = (event, payload) => {
    for (const handler of [...(demo.handlers.get(event) ?? [])]) handler(wire(payload))
  }

  const latestOf = (entry) => (entry.id === 'voice' && demo.channel === 'beta' ? BETA_VOICE_LATEST : entry.latest)

  function componentState(entry) {
    const copy = demo.copies[entry.id]
    const wish = demo.wishes[entry.id]
    const latest = latestOf(entry)
    const action = demoAction(wish, latest, copy)
    const due = (kind) => copy[kind] && !demo.acks.has(`${entry.id}:${kind}`)
    const offState = { ours: 'off', manual: 'off_manual' }
    return {
      id: entry.id,
      name: entry.name,
      dir: entry.dir,
      latest,
      size: entry.size,
      wish,
      state: copy.live !== 'none' ? copy.live : (offState[copy.off] ?? 'none'),
      version: copy.version ?? null,
      action,
      origin: copy.live === 'manual' ? (copy.vortex ? 'vortex' : 'zip') : null,
      workshop: Boolean(copy.workshop),
      workshop_items: copy.workshop ? [WORKSHOP_ITEM] : [],
      tampered: Boolean(copy.tampered) && copy.live === 'ours',
      rebuilt: Boolean(copy.rebuilt),
      needs_ack: action && action !== 'disable' ? ['vortex', 'workshop'].filter(due) : [],
      channel: copy.channel ?? null,
      build: copy.build ?? null,
    }
  }

  const components = () => (demo.game.status === 'found' ? CATALOGUE.map(componentState) : [])
  const clientStore = () => Object.hasOwn(STORE_CLIENTS, demo.game.store)

  function relayStatus() {
    return {
      log_found: demo.game.status === 'found',
      last_sent: new Date(Date.now() - LAST_SENT_AGO_MS).toISOString(),
      last_ready: null,
      queue: demo.queue,
      heard: 12,
      auth_lost: false,
      game_votes: demo.user ? { ...demo.votes } : null,
      launch_flag: clientStore() ? (demo.fixedFlag ?? scenario.flag) : null,
      shortcuts: clientStore() ? null : demo.cuts,
    }
  }
  const sendRelay = () => emit('relay', relayStatus())

  function manifestView() {
    const release = RELEASES[demo.channel]
    return {
      manifest: {
        version: release.version,
        date: release.date,
        changes: [...RELEASE_CHANGES],
        force: scenario.force,
        files: [{ ...RELEASE_FILE }],
      },
      launcher_too_old: false,
      components: components(),
    }
  }

  function progress(entry, step) {
    emit('install-progress', {
      component: entry.id,
      component_name: entry.name,
      file: '',
      done_bytes: 0,
      total_bytes: 0,
      speed_bps: 0,
      eta_s: 0,
      phase: 'check',
      ...step,
    })
  }

  async function download(entry) {
    const started = Date.now()
    let done = 0
    while (done < entry.size) {
      await wait(120)
      done = Math.min(done + 160_000_000, entry.size)
      const speed = Math.round(done / Math.max((Date.now() - started) / 1000, 0.5))
      progress(entry, {
        file: 'content/blob0.bundle',
        phase: 'download',
        done_bytes: done,
        total_bytes: entry.size,
        speed_bps: speed,
        eta_s: Math.round((entry.size - done) / speed),
      })
    }
    progress(entry, { phase: 'swap', done_bytes: done, total_bytes: entry.size })
    await wait(300)
    const copy = demo.copies[entry.id]
    demo.copies[entry.id] = { live: 'ours', off: 'none', version: entry.latest, workshop: copy.workshop }
  }

  async function install(entry) {
    const copy = demo.copies[entry.id]
    const action = demoAction(demo.wishes[entry.id], entry.latest, copy)
    if (!action) return
    if (action === 'disable') {
      await wait(300)
      demo.copies[entry.id] = { ...copy, live: 'none', off: copy.live }
    } else if (action === 'enable') {
      for (let step = 1; step <= 5; step++) {
        await wait(150)
        progress(entry, { phase: 'verify', done_bytes: Math.round((entry.size * step) / 5), total_bytes: entry.size })
      }
      demo.copies[entry.id] = { ...copy, live: copy.off, off: 'none' }
    } else {
      await download(entry)
    }
  }

  function signIn() {
    demo.user = { ...DEMO_USER }
    return demo.user
  }

  setInterval(() => {
    if (!demo.user || !demo.settings.voting || scenario.queue !== null) return
    demo.queue = 0
    demo.votes.up += 1
    demo.votes.total += 1
    emit('vote-sent', { at: new Date().toISOString(), game_votes: { ...demo.votes }, queue: 0, sent: 1 })
    sendRelay()
  }, VOTE_EVERY_MS)

  const take = (game) => {
    demo.game = { ...game }
    demo.settings.game_dir = game.dir
    if (game.status === 'found') demo.confirmed = true
    return demo.game
  }

  const api = {
    mock: true,

    async getState() {
      if (!demo.flagEventSent && scenario.flagNeeded && demo.settings.voting && clientStore()) {
        const store = demo.game.store
        setTimeout(() => emit('launch-flag-needed', { store, client: STORE_CLIENTS[store] }), 50)
      }
      demo.flagEventSent = true
      return wire({
        version: DEMO_VERSION,
        settings: demo.settings,
        game: demo.game,
        game_confirmed: demo.confirmed,
        game_options: demo.confirmed ? [] : demo.options,
        components: components(),
        user: demo.user,
        relay: relayStatus(),
        bg: { state: scenario.bg, version: RELEASES[demo.channel].version, error: null },
        channel: demo.channel,
      })
    },

    async findGame() {
      await wait(600)
      return wire(demo.game)
    },
    async pickGameDir() {
      await wait(300)
      return wire(take(COPIES.gog))
    },
    async setGameDir(path) {
      await wait(200)
      const offered = [COPIES.steam, COPIES.gog].find((copy) => copy.dir === path)
      return wire(take(offered ?? demo.game))
    },

    async fetchManifest() {
      await wait(400)
      return wire(manifestView())
    },
    async components() {
      return wire(components())
    },
    async setComponent(id, on) {
      if (Object.hasOwn(demo.wishes, id)) demo.wishes[id] = Boolean(on)
      return wire(components())
    },
    async acknowledge(id, kind) {
      demo.acks.add(`${id}:${kind}`)
      return wire(components())
    },
    async setChannel(beta) {
      await wait(250)
      const voice = demo.copies.voice
      if (beta) {
        demo.channel = 'beta'
        demo.copies.voice = { ...VOICE_SCENARIOS.beta }
      } else {
        demo.channel = 'stable'
        if (voice.channel === 'beta') demo.copies.voice = { live: 'ours', off: 'none', version: '0.10' }
      }
      return wire({ channel: demo.channel, components: components() })
    },

    async apply() {
      for (const entry of CATALOGUE) await install(entry)
      emit('install-progress', {
        component: '',
        component_name: '',
        file: '',
        done_bytes: 0,
        total_bytes: 0,
        speed_bps: 0,
        eta_s: 0,
        phase: 'done',
      })
      return wire({ components: components(), warnings: [] })
    },
    async verify() {
      const voice = CATALOGUE[0]
      for (let step = 1; step <= 10; step++) {
        await wait(150)
        progress(voice, {
          file: RELEASE_FILE.path,
          phase: 'verify',
          done_bytes: 400_000_000 * step,
          total_bytes: 4_000_000_000,
        })
      }
      return { ok: true, checked: 6, bad: [], missing: [] }
    },
    async configureGame() {
      await wait(300)
      return []
    },
    async play() {
      await wait(200)
      return { updated: null, background: null }
    },

    async startPairing() {
      await wait(2500)
      emit('paired', signIn())
      sendRelay()
      return null
    },
    async pairCode(code) {
      await wait(500)
      if (!CODE.test(String(code ?? '').trim())) throw 'Код має вигляд ABCD-EFGH'
      return wire(signIn())
    },
    async me() {
      if (!demo.user) return null
      return wire({ user: demo.user, game_votes: demo.votes, site: scenario.site, offline: false })
    },
    async logout() {
      demo.user = null
      sendRelay()
      return null
    },

    async saveSettings(settings) {
      if (demo.settings.voting && !settings.voting) demo.queue = 0
      demo.settings = { ...wire(settings), game_dir: demo.settings.game_dir }
      sendRelay()
      return wire({ settings: demo.settings, warnings: [] })
    },
    async keyConflicts(key) {
      return Object.hasOwn(KEY_CONFLICTS, key) ? [KEY_CONFLICTS[key]] : []
    },
    async openSite(path) {
      openTab(SITE_URL + path)
      return null
    },
    async openWorkshop(id) {
      log(`steam://url/CommunityFilePage/${id}`)
      return null
    },
    async workshopUnsubscribe() {
      await wait(800)
      if (scenario.workshopFails) {
        return wire({ done: [], error: 'Steam не відповів: він запущений і ти в нього увійшов?', components: components() })
      }
      for (const copy of Object.values(demo.copies)) copy.workshop = false
      return wire({ done: [WORKSHOP_ITEM], error: null, components: components() })
    },
    async fixShortcuts() {
      await wait(400)
      const created = demo.cuts === 'none'
      demo.cuts = 'ok'
      sendRelay()
      return created
        ? 'На робочому столі з\'явився ярлик «Відьмак 3»: запускай гру ним або кнопкою «Грати».'
        : 'Ярлик гри виправлено: тепер він запускає її з -debugscripts, і голоси з гри доходитимуть.'
    },
    async fixLaunchFlag() {
      await wait(400)
      demo.fixedFlag = 'written'
      sendRelay()
      const client = demo.game.store === 'epic' || demo.game.store === 'gog' ? STORE_CLIENTS[demo.game.store] : 'Steam'
      return `Параметр -debugscripts дописано в ${client}.`
    },
    async relay() {
      return wire(relayStatus())
    },

    async on(event, handler) {
      if (!demo.handlers.has(event)) demo.handlers.set(event, new Set())
      const handlers = demo.handlers.get(event)
      const entry = (payload) => handler(payload)
      handlers.add(entry)
      return () => handlers.delete(entry)
    },
    async minimize() {},
    async close() {},
    async launcherUpdate() {
      return null
    },
  }
  return api
}

function openInNewTab(url) {
  window.open(url, '_blank', 'noopener,noreferrer')
}
