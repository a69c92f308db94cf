import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import App from './App.vue'
import GameConfirm from './components/GameConfirm.vue'
import ModCard from './components/ModCard.vue'
import ProfileCard from './components/ProfileCard.vue'
import SettingsPanel from './components/SettingsPanel.vue'
import { SHORTCUTS_LATER_KEY } from './rules.js'
import { SITE_URL } from './site.js'
import {
  component,
  deferred,
  fakeApi,
  FOUND,
  MISSING,
  RELAY,
  release,
  SETTINGS,
  settle,
  stateView,
  USER,
} from './testing/fake-api.js'

const loading = vi.hoisted(() => ({ api: null }))
vi.mock('./api/index.js', () => ({ api: () => loading.api }))

beforeEach(() => {
  vi.useFakeTimers()
  localStorage.clear()
})
afterEach(() => vi.useRealTimers())

// App mounted on a fake API, the other cards stubbed with their inputs kept.
async function mountApp(answers = {}) {
  const api = fakeApi(answers)
  loading.api = Promise.resolve(api)
  const app = mount(App, { global: { stubs: { Embers: true, ModCard: true, ProfileCard: true, SettingsPanel: true } } })
  await settle()
  return { api, app }
}

const toasts = (app) => app.findAll('.toast').map((t) => [t.text(), t.classes('bad')])

describe('App before and without its state', () => {
  it('shows only the background and the title bar while the state loads', async () => {
    const pending = deferred()
    const { app } = await mountApp({ getState: () => pending.promise })
    expect(app.find('.fog').exists() && app.find('.vignette').exists()).toBe(true)
    expect(app.find('.titlebar').exists()).toBe(true)
    expect(app.find('.main').exists()).toBe(false)
    pending.resolve(stateView())
    await settle()
    expect(app.find('.main').exists()).toBe(true)
    expect(app.find('.ver').text()).toBe('лаунчер 0.3.2')
  })

  it('says why the state could not load, and the title bar still closes the window', async () => {
    const { api, app } = await mountApp({ getState: () => Promise.reject('Стан недоступний') })
    expect(app.find('.start-failed').text()).toContain('Стан недоступний')
    expect(toasts(app)).toEqual([['Стан недоступний', true]])
    await app.find('[aria-label="Закрити"]').trigger('click')
    expect(api.close).toHaveBeenCalledOnce()
    vi.advanceTimersByTime(7_000)
    await settle()
    expect(app.find('.start-failed').exists()).toBe(true)
  })
})

describe('the screens', () => {
  it('first start: offers the copies, takes one and shows the cards once the folder is confirmed', async () => {
    const offered = stateView({ game_confirmed: false, game_options: [FOUND], game: { ...MISSING } })
    const { api, app } = await mountApp({ getState: () => offered })
    const confirm = app.findComponent(GameConfirm)
    expect(confirm.props()).toEqual({ options: [FOUND], searching: false })
    expect(app.find('.gear').exists()).toBe(false)
    api.getState.mockResolvedValue(stateView())
    confirm.vm.$emit('take', FOUND.dir)
    await settle()
    expect(api.setGameDir).toHaveBeenCalledWith(FOUND.dir)
    expect(app.findComponent(GameConfirm).exists()).toBe(false)
    expect(app.find('.cards').exists()).toBe(true)
    expect(app.find('.cards').classes('intro')).toBe(false)
  })

  it('first start: a search marks the card as searching', async () => {
    const searching = deferred()
    const { app } = await mountApp({
      getState: () => stateView({ game_confirmed: false }),
      findGame: () => searching.promise,
    })
    app.findComponent(GameConfirm).vm.$emit('find')
    await settle()
    expect(app.findComponent(GameConfirm).props('searching')).toBe(true)
    searching.resolve(FOUND)
    await settle()
    expect(app.findComponent(GameConfirm).props('searching')).toBe(false)
  })

  it('hands the mod and profile cards their values', async () => {
    const stats = { votes: 137 }
    const votes = { up: 1, down: 0, total: 1 }
    const { app } = await mountApp({
      getState: () => stateView({ user: USER, relay: { ...RELAY, auth_lost: true } }),
      me: { user: USER, game_votes: votes, site: stats, offline: true },
    })
    expect(app.find('.cards').classes('intro')).toBe(true)
    expect(app.findComponent(ModCard).props()).toMatchObject({
      game: FOUND,
      components: release().components,
      manifest: release(),
      manifestErr: null,
      progress: null,
      busy: null,
      verified: null,
      checking: false,
      wsBusy: false,
      wsError: null,
    })
    expect(app.findComponent(ProfileCard).props()).toMatchObject({
      user: USER,
      votes,
      stats,
      voting: true,
      authLost: true,
      offline: true,
      waiting: false,
      error: null,
      site: SITE_URL,
      keyLike: 'IK_Equals',
      keyDislike: 'IK_Minus',
    })
  })

  it('opens the settings panel from the footer while the game is known, and the cards when it is not', async () => {
    const { api, app } = await mountApp({
      getState: () =>
        stateView({
          relay: { ...RELAY, queue: 4, launch_flag: 'present' },
          components: [component('voice', { state: 'manual' })],
        }),
    })
    await app.find('.gear').trigger('click')
    const panel = app.findComponent(SettingsPanel)
    expect(app.find('.gear').classes('on')).toBe(true)
    expect(panel.classes('settings')).toBe(true)
    expect(panel.props()).toMatchObject({
      settings: SETTINGS,
      gameDir: FOUND.dir,
      pending: 4,
      canConfigure: true,
      store: 'steam',
      launchFlag: 'present',
      shortcuts: null,
    })
    expect(panel.props('api')).toBe(api)

    api.getState.mockResolvedValueOnce(stateView({ game: { ...MISSING } }))
    app.findComponent(SettingsPanel).vm.$emit('pick')
    await settle()
    expect(app.findComponent(SettingsPanel).exists()).toBe(false)
    expect(app.find('.gear').exists()).toBe(false)
    expect(app.findComponent(ModCard).exists()).toBe(true)

    app.findComponent(ModCard).vm.$emit('pick')
    await settle()
    expect(app.findComponent(SettingsPanel).exists()).toBe(true)
    app.findComponent(SettingsPanel).vm.$emit('close')
    await settle()
    expect(app.findComponent(ModCard).exists()).toBe(true)
  })
})

describe("the children's events", () => {
  const pairs = [['voice', 'vortex']]
  const children = { ModCard, ProfileCard }
  it.each([
    ['ModCard', 'apply', [pairs], 'acknowledge', ['voice', 'vortex']],
    ['ModCard', 'toggle', ['video', false], 'setComponent', ['video', false]],
    ['ModCard', 'play', [], 'play', []],
    ['ModCard', 'verify', [], 'verify', []],
    ['ModCard', 'check', [], 'launcherUpdate', []],
    ['ModCard', 'pick', [], 'pickGameDir', []],
    ['ModCard', 'find', [], 'findGame', []],
    ['ModCard', 'workshop', ['2938470115'], 'openWorkshop', ['2938470115']],
    ['ModCard', 'refresh', [], 'components', []],
    ['ProfileCard', 'signin', [], 'startPairing', []],
    ['ProfileCard', 'code', ['ABCD-EFGH'], 'pairCode', ['ABCD-EFGH']],
    ['ProfileCard', 'logout', [], 'logout', []],
    ['ProfileCard', 'open', ['/u/lisova-mavka'], 'openSite', ['/u/lisova-mavka']],
  ])('%s %s reaches %s', async (child, event, args, method, expected) => {
    const { api, app } = await mountApp()
    api[method].mockClear()
    app.findComponent(children[child]).vm.$emit(event, ...args)
    await settle()
    expect(api[method]).toHaveBeenCalledWith(...expected)
  })

  it('a Workshop unsubscription asked for on the card is not quiet', async () => {
    const subscribed = [component('voice', { workshop: true, workshop_items: ['2938470115'] })]
    const { app } = await mountApp({
      fetchManifest: () => release({ components: subscribed }),
      workshopUnsubscribe: () => ({ done: [], error: 'Steam не відповів вчасно', components: subscribed }),
    })
    expect(toasts(app)).toEqual([])
    app.findComponent(ModCard).vm.$emit('unsubscribe')
    await settle()
    expect(toasts(app)).toEqual([['Steam не відповів вчасно', true]])
  })

  it.each([
    [
      'saved',
      [{ ...SETTINGS, hints: false }, ['Гра запущена: закрий її, бо при виході вона перезапише налаштування']],
      null,
    ],
    ['configure', [], 'configureGame'],
    ['fixed', ['Параметр -debugscripts дописано в Steam.', false], 'relay'],
  ])('the settings panel %s', async (event, args, method) => {
    const { api, app } = await mountApp()
    await app.find('.gear').trigger('click')
    app.findComponent(SettingsPanel).vm.$emit(event, ...args)
    await settle()
    if (method) expect(api[method]).toHaveBeenCalled()
    else expect(app.findComponent(SettingsPanel).props('settings').hints).toBe(false)
  })
})

describe('the launcher-update banner', () => {
  it('offers the new launcher and shows the percentage while it installs', async () => {
    let report
    let installs = 0
    const offer = {
      version: '0.4.0',
      install: (onPercent) => {
        installs++
        report = onPercent
        return new Promise(() => {})
      },
    }
    const { app } = await mountApp({ launcherUpdate: () => offer })
    const banner = app.find('.hero .upd')
    expect(banner.find('span').text()).toBe('Вийшов лаунчер 0.4.0')
    expect(banner.find('button').text()).toBe('Оновити')
    await banner.find('button').trigger('click')
    report(42)
    await settle()
    expect(banner.find('button').text()).toBe('42%')
    // Busy, it keeps the focus: unavailable, and a second press starts nothing.
    expect(banner.find('button').attributes('aria-disabled')).toBe('true')
    await banner.find('button').trigger('click')
    expect(installs).toBe(1)
  })

  it('is absent without an offer', async () => {
    const { app } = await mountApp()
    expect(app.find('.hero').exists()).toBe(false)
  })
})

describe('the footer', () => {
  it('shows the status line, live while the game is watched with voting on', async () => {
    const { api, app } = await mountApp({ getState: () => stateView({ relay: { ...RELAY, queue: 3 } }) })
    expect(app.find('.status .text-line').text()).toBe(
      'лаунчер стежить за грою · у черзі 3 голоси · увійди, щоб їх надіслати',
    )
    expect(app.find('.status').classes('live')).toBe(true)
    api.emit('relay', { ...RELAY, log_found: false })
    await settle()
    expect(app.find('.status').classes('live')).toBe(false)
  })

  it('opens the support page and the site', async () => {
    const { api, app } = await mountApp()
    await app.find('.support').trigger('click')
    const site = app.find('.site')
    expect(site.text()).toBe(new URL(SITE_URL).host)
    await site.trigger('click')
    expect(api.openSite.mock.calls).toEqual([['/support'], ['/']])
  })
})

describe('the dialogs', () => {
  it('asks to write the launch option into the store client, and "later" closes it', async () => {
    const { app } = await mountApp({
      getState: () =>
        stateView({ game: { ...FOUND, store: 'gog' }, relay: { ...RELAY, launch_flag: 'client_running' } }),
    })
    const dialog = app.find('.flag-ask[role="dialog"]')
    expect(dialog.attributes('aria-labelledby')).toBe('flag-title')
    expect(dialog.find('#flag-title').text()).toBe('Голосування з гри')
    expect(dialog.find('.flag-card > p:not(.kicker)').text()).toBe(
      'Щоб голоси з гри доходили на сайт, гра має запускатися з параметром -debugscripts. Лаунчер допише його в GOG Galaxy. Для цього GOG Galaxy закриється на кілька секунд і відкриється знову.',
    )
    expect(dialog.findAll('button').map((b) => b.text())).toEqual(['Закрити й дописати', 'Пізніше'])
    await dialog.findAll('button')[1].trigger('click')
    expect(app.find('.flag-ask').exists()).toBe(false)
  })

  it('disables both buttons while the fix runs, then shows its answer', async () => {
    const fixing = deferred()
    const { app } = await mountApp({
      getState: () => stateView({ relay: { ...RELAY, launch_flag: 'client_running' } }),
      fixLaunchFlag: () => fixing.promise,
    })
    await app.find('.flag-card .primary').trigger('click')
    expect(app.findAll('.flag-card button').map((b) => b.attributes('disabled') !== undefined)).toEqual([true, true])
    fixing.resolve('Параметр -debugscripts дописано в Steam.')
    await settle()
    expect(app.find('.flag-ask').exists()).toBe(false)
    expect(toasts(app)).toEqual([['Параметр -debugscripts дописано в Steam.', false]])
  })

  const shortcuts = (kind) => ({
    getState: () =>
      stateView({ game: { ...FOUND, store: 'unknown' }, relay: { ...RELAY, launch_flag: null, shortcuts: kind } }),
  })

  it.each([
    [
      'fix',
      'Ярлик гри на робочому столі запускає її без цього параметра. Лаунчер може його виправити, і тоді голоси доходитимуть, хоч би як ти запускав гру.',
      ['Виправити ярлик', 'Пізніше'],
    ],
    [
      'none',
      'Якщо запускаєш гру не з лаунчера, лаунчер може створити на робочому столі ярлик «Відьмак 3», що запускає її з цим параметром.',
      ['Створити ярлик', 'Запускаю через «Грати»'],
    ],
  ])('asks about the shortcuts of kind %s and remembers a postponement', async (kind, text, buttons) => {
    const { app } = await mountApp(shortcuts(kind))
    const dialog = app.find('.flag-ask[role="dialog"]')
    expect(dialog.attributes('aria-labelledby')).toBe('cut-title')
    expect(dialog.findAll('.flag-card > p:not(.kicker)').map((p) => p.text())).toEqual([
      'Гра стоїть не зі Steam, GOG чи Epic. Щоб голоси з гри доходили на сайт, її треба запускати з параметром -debugscripts. Кнопка «Грати» в лаунчері робить це сама.',
      text,
    ])
    expect(dialog.findAll('button').map((b) => b.text())).toEqual(buttons)
    await dialog.findAll('button')[1].trigger('click')
    expect(app.find('.flag-ask').exists()).toBe(false)
    expect(localStorage.getItem(SHORTCUTS_LATER_KEY)).toBe(kind)
  })

  it('shows the launch-option dialog before the shortcut dialog', async () => {
    const { api, app } = await mountApp(shortcuts('fix'))
    api.emit('launch-flag-needed', { store: 'steam', client: 'Steam' })
    await settle()
    expect(app.findAll('.flag-ask').map((d) => d.attributes('aria-labelledby'))).toEqual(['flag-title'])
  })
})

describe('the notices', () => {
  it('show oldest first, marked when bad, and leave on time', async () => {
    const { api, app } = await mountApp()
    api.emit('toast', 'Не вдалося оновити мод: диск')
    api.emit('components-changed', [])
    await settle()
    expect(toasts(app)).toEqual([
      ['Не вдалося оновити мод: диск', true],
      ['Мод оновлено. Можна грати!', false],
    ])
    vi.advanceTimersByTime(4_000)
    await settle()
    expect(toasts(app)).toEqual([['Не вдалося оновити мод: диск', true]])
  })
})
