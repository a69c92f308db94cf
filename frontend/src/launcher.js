// The page's application state and every flow that changes it: start-up, the
// back end's events, the actions the cards and dialogs ask for, the notices and
// the three-hourly refresh. The components only show these values.
import { computed, markRaw, reactive } from 'vue'
import { EVENTS } from './api/commands.js'
import { errorText } from './format.js'
import {
  autoApplyNotice,
  checkOutcome,
  isGameKnown,
  launchFlagFixed,
  readShortcutsLater,
  shortcutAsk,
  statusLine,
  voicePresent,
  writeShortcutsLater,
} from './rules.js'
import { storeClient } from './stores.js'

export const REFRESH_EVERY_MS = 10_800_000
// The back end's sign-in listener gives up after this long.
export const SIGNIN_WAIT_MS = 600_000
export const NOTICE_MS = 4_000
export const ERROR_NOTICE_MS = 7_000

const NO_GAME = { dir: null, store: 'unknown', status: 'missing', message: null }

function initialState(storage) {
  return {
    api: null,
    loaded: false,
    startError: null,
    version: '',
    settings: null,
    game: { ...NO_GAME },
    gameConfirmed: true,
    gameOptions: [],
    components: [],
    manifest: null,
    manifestErr: null,
    progress: null,
    busy: null,
    verified: null,
    user: null,
    votes: null,
    stats: null,
    offline: false,
    waiting: false,
    pairError: null,
    relay: null,
    bg: null,
    showSettings: false,
    intro: true,
    toasts: [],
    flagAsk: null,
    flagDismissed: false,
    flagFixing: false,
    shortcutsLater: readShortcutsLater(storage),
    shortcutFixing: false,
    launcherOffer: null,
    updatePercent: null,
    checking: false,
    wsBusy: false,
    wsError: null,
  }
}

// `loadApi` answers a promise of the API object; `storage` is the web view's
// local storage (or a stand-in).
export function createLauncher({ loadApi, storage }) {
  const state = reactive(initialState(storage))
  const api = () => state.api
  let lastNoticeId = 0
  let signinTimer = null

  const gameKnown = computed(() => isGameKnown(state.gameConfirmed, state.game))
  const derived = {
    gameKnown,
    watching: computed(() => Boolean(state.relay?.log_found && state.settings?.voting)),
    shortcutAsk: computed(() => shortcutAsk(state)),
    statusLine: computed(() => statusLine({ ...state, gameKnown: gameKnown.value })),
    canConfigure: computed(() => voicePresent(state.components)),
  }

  function notice(text, bad = false) {
    const id = ++lastNoticeId
    state.toasts.push({ id, text, bad })
    setTimeout(
      () => {
        const at = state.toasts.findIndex((t) => t.id === id)
        if (at >= 0) state.toasts.splice(at, 1)
      },
      bad ? ERROR_NOTICE_MS : NOTICE_MS,
    )
  }
  const failed = (error) => notice(errorText(error), true)

  // A copy the back end judged: anything but "found" is told to the player.
  function reportLocation(location) {
    if (location && location.status !== 'found') notice(location.message || 'У цій теці нема гри', true)
  }

  async function reloadState() {
    const answer = await api().getState()
    state.version = answer.version
    state.settings = answer.settings
    state.game = answer.game
    state.gameConfirmed = answer.game_confirmed
    state.gameOptions = answer.game_options
    state.components = answer.components
    state.user = answer.user
    state.relay = answer.relay
    state.bg = answer.bg
    if (answer.relay?.game_votes) state.votes = answer.relay.game_votes
  }

  function takeRelease(view) {
    state.manifest = view
    state.components = view.components
    state.manifestErr = null
  }

  async function loadRelease() {
    try {
      takeRelease(await api().fetchManifest())
    } catch (error) {
      state.manifestErr = `Не вдалося перевірити оновлення: ${errorText(error)}`
    }
  }

  async function refreshAccount() {
    const answer = await api()
      .me()
      .catch(() => null)
    state.user = answer?.user ?? null
    if (answer?.game_votes) state.votes = answer.game_votes
    if (answer?.site) state.stats = answer.site
    if (!answer) state.stats = null
    state.offline = answer?.offline ?? false
  }

  const offerOf = (offer) => (offer ? markRaw(offer) : null)
  const launcherCheck = () => api().launcherUpdate().then(offerOf)

  function endSigninWait() {
    clearTimeout(signinTimer)
    signinTimer = null
    state.waiting = false
  }

  function greet(user) {
    notice(`Привіт, ${user?.name}!`)
    return refreshAccount()
  }

  const events = {
    'install-progress': (progress) => {
      state.progress = progress
    },
    relay: (relay) => {
      state.relay = relay
      if (relay?.game_votes) state.votes = relay.game_votes
    },
    'vote-sent': (sent) => {
      if (sent?.game_votes) state.votes = sent.game_votes
      refreshAccount()
    },
    manifest: (view) => {
      takeRelease(view)
      autoApply()
    },
    paired: (user) => {
      state.user = user
      endSigninWait()
      state.pairError = null
      greet(user)
    },
    'pair-error': (text) => {
      endSigninWait()
      state.pairError = text
    },
    toast: (text) => notice(text, true),
    'bg-update': (bg) => {
      state.bg = bg
      if (bg?.state === 'error' && bg.error) notice(`Фонове оновлення: ${bg.error}`, true)
    },
    'components-changed': (components) => {
      state.components = components
      notice('Мод оновлено. Можна грати!')
    },
    'launch-flag-needed': (ask) => {
      if (!state.flagDismissed && state.settings?.voting !== false) state.flagAsk = ask
    },
  }

  function askForLaunchFlag() {
    const client = storeClient(state.game?.store)
    const needed = state.settings?.voting && state.relay?.launch_flag === 'client_running'
    if (!state.flagDismissed && !state.flagAsk && needed && client) state.flagAsk = { store: state.game.store, client }
  }

  function autoApply() {
    const text = autoApplyNotice(state)
    if (!text) return
    notice(text)
    flows.apply([])
  }

  function refreshPeriodically() {
    setInterval(() => {
      refreshAccount()
      launcherCheck().then(
        (offer) => {
          if (offer) state.launcherOffer = offer
        },
        () => {},
      )
    }, REFRESH_EVERY_MS)
  }

  async function start() {
    try {
      state.api = markRaw(await loadApi())
      for (const name of EVENTS) await api().on(name, (payload) => events[name](payload))
      await reloadState()
    } catch (error) {
      // The window keeps its title bar and says why nothing else came.
      state.startError = errorText(error)
      failed(error)
      return
    }
    askForLaunchFlag()
    state.loaded = true
    loadRelease()
      .then(() => flows.unsubscribe(true))
      .then(autoApply)
    refreshAccount()
    launcherCheck().then(
      (offer) => {
        state.launcherOffer = offer
      },
      () => {},
    )
    refreshPeriodically()
  }

  // Clears the long operation and asks for the components it may have changed.
  async function endInstall() {
    state.busy = null
    state.progress = null
    try {
      state.components = await api().components()
    } catch {
      // The list stays as the operation left it.
    }
  }

  const flows = {
    async find() {
      state.busy = 'find'
      try {
        const found = await api().findGame()
        if (found?.status === 'missing') notice('Гру не знайдено. Вкажи теку вручну', true)
        await reloadState()
      } catch {
        // The search does not fail in ordinary use; the card stays as it was.
      } finally {
        state.busy = null
      }
    },

    async pick() {
      try {
        const location = await api().pickGameDir()
        if (!location) return
        reportLocation(location)
        await reloadState()
      } catch (error) {
        failed(error)
      }
    },

    async take(dir) {
      try {
        reportLocation(await api().setGameDir(dir))
      } catch (error) {
        failed(error)
      }
      try {
        await reloadState()
      } catch (error) {
        failed(error)
      }
      loadRelease()
    },

    async toggle(id, on) {
      state.verified = null
      try {
        state.components = await api().setComponent(id, on)
      } catch (error) {
        failed(error)
      }
    },

    // `acks`: the acknowledgements due, as [id, kind] pairs or {id, kind} records.
    async apply(acks = []) {
      try {
        for (const ack of acks) {
          const [id, kind] = Array.isArray(ack) ? ack : [ack.id, ack.kind]
          state.components = await api().acknowledge(id, kind)
        }
      } catch {
        return
      }
      state.busy = 'install'
      state.verified = null
      state.progress = null
      try {
        const result = await api().apply()
        state.components = result.components
        notice('Готово. Можна грати!')
        for (const warning of result.warnings ?? []) notice(warning, true)
      } catch (error) {
        failed(error)
      }
      await endInstall()
    },

    async verify() {
      state.busy = 'verify'
      state.progress = null
      try {
        state.verified = await api().verify()
      } catch (error) {
        failed(error)
      } finally {
        state.busy = null
      }
    },

    async play() {
      state.busy = 'install'
      state.progress = null
      try {
        const result = await api().play()
        if (result?.updated) notice(`Озвучку оновлено до ${result.updated}`)
        if (result?.background) {
          notice(`Нова версія ${result.background} завантажується у фоні, встановлю після виходу з гри`)
        }
        notice('Запускаю гру… Лаунчер лишиться в треї')
      } catch (error) {
        failed(error)
      }
      await endInstall()
    },

    async check() {
      if (state.checking) return
      state.checking = true
      try {
        const [offer] = await Promise.all([launcherCheck().catch(() => null), loadRelease()])
        if (offer) state.launcherOffer = offer
        notice(...checkOutcome({ offer, manifestErr: state.manifestErr, components: state.components }))
      } finally {
        state.checking = false
      }
    },

    async unsubscribe(quiet = false) {
      if (state.wsBusy || !state.components?.some((c) => c.workshop_items?.length)) return
      state.wsBusy = true
      try {
        const result = await api().workshopUnsubscribe()
        state.components = result.components
        state.wsError = result.error
        if (result.done?.length) {
          notice('Версію озвучки зі Steam Workshop вимкнено: підписку скасовано, Steam сам прибере стару копію')
        } else if (result.error && !quiet) {
          notice(result.error, true)
        }
      } catch (error) {
        state.wsError = errorText(error)
        if (!quiet) failed(error)
      } finally {
        state.wsBusy = false
      }
    },

    async openWorkshop(id) {
      try {
        await api().openWorkshop(id)
      } catch (error) {
        notice(`Не вдалося відкрити Steam: ${errorText(error)}`, true)
      }
    },

    async refreshWorkshop() {
      try {
        state.components = await api().components()
      } catch {
        // The last list stays.
      }
      notice(
        state.components.some((c) => c.workshop)
          ? 'Підписка Workshop ще на місці. Steam прибирає файли, коли гра закрита'
          : 'Підписки Workshop більше нема',
      )
    },

    async signin() {
      state.pairError = null
      state.waiting = true
      clearTimeout(signinTimer)
      // Without an answer by then the listener has given up: show the sign-in again.
      signinTimer = setTimeout(endSigninWait, SIGNIN_WAIT_MS)
      try {
        await api().startPairing()
      } catch (error) {
        endSigninWait()
        state.pairError = errorText(error)
      }
    },

    async signinCode(code) {
      state.pairError = null
      let user
      try {
        user = await api().pairCode(code)
      } catch (error) {
        state.pairError = errorText(error)
        return
      }
      state.user = user
      endSigninWait()
      await greet(user)
    },

    async logout() {
      try {
        await api().logout()
      } catch {
        return
      }
      state.user = null
      state.votes = null
      state.stats = null
    },

    async configure() {
      try {
        const warnings = await api().configureGame()
        if (!warnings?.length) notice('Налаштування гри оновлено')
        for (const warning of warnings ?? []) notice(warning, true)
      } catch (error) {
        failed(error)
      }
    },

    saved(settings, warnings = []) {
      state.settings = settings
      for (const warning of warnings ?? []) notice(warning, true)
    },

    async fixed(text, bad) {
      notice(text, Boolean(bad))
      state.flagAsk = null
      try {
        state.relay = await api().relay()
      } catch {
        // The next relay event brings it.
      }
    },

    async openSite(path) {
      try {
        await api().openSite(path)
      } catch (error) {
        failed(error)
      }
    },

    toggleSettings() {
      state.showSettings = !state.showSettings
    },
    closeSettings() {
      state.showSettings = false
    },

    async fixLaunchFlag() {
      if (state.flagFixing) return
      state.flagFixing = true
      try {
        const text = await api().fixLaunchFlag()
        notice(text, !launchFlagFixed(text))
        state.flagAsk = null
      } catch (error) {
        failed(error)
      } finally {
        state.flagFixing = false
      }
    },

    postponeLaunchFlag() {
      state.flagDismissed = true
      state.flagAsk = null
    },

    async fixShortcuts() {
      if (state.shortcutFixing) return
      state.shortcutFixing = true
      try {
        notice(await api().fixShortcuts())
        state.relay = await api().relay()
      } catch (error) {
        failed(error)
      } finally {
        state.shortcutFixing = false
      }
    },

    postponeShortcuts() {
      const kind = derived.shortcutAsk.value
      state.shortcutsLater = kind
      if (kind) writeShortcutsLater(storage, kind)
    },

    async updateLauncher() {
      const offer = state.launcherOffer
      if (!offer || state.updatePercent !== null) return
      state.updatePercent = 0
      try {
        await offer.install((percent) => {
          state.updatePercent = percent
        })
      } catch (error) {
        state.updatePercent = null
        failed(error)
      }
    },

    async window(operation) {
      try {
        await api()?.[operation]()
      } catch (error) {
        failed(error)
      }
    },
  }

  return { state, derived, start, flows }
}
