import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { EVENTS } from './api/commands.js'
import { createLauncher, REFRESH_EVERY_MS, SIGNIN_WAIT_MS } from './launcher.js'
import { SHORTCUTS_LATER_KEY } from './rules.js'
import {
  component,
  deferred,
  fakeApi,
  FOUND,
  memoryStorage,
  MISSING,
  RELAY,
  release,
  SETTINGS,
  settle,
  stateView,
  USER,
} from './testing/fake-api.js'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

// A launcher started against a fake API, with every start-up step run.
async function started(answers = {}, { storage = memoryStorage() } = {}) {
  const api = fakeApi(answers)
  const launcher = createLauncher({ loadApi: async () => api, storage })
  await launcher.start()
  await settle()
  return { api, storage, ...launcher }
}

const texts = (state) => state.toasts.map((t) => [t.text, t.bad])
const pendingUpdate = (fields) => [component('voice', { action: 'update', ...fields }), component('video')]

describe('start-up', () => {
  it('listens to the ten events in order, loads the state, then the release, the account and the launcher offer', async () => {
    const offer = { version: '0.4.0', install: vi.fn() }
    const me = { user: USER, game_votes: { up: 2, down: 1, total: 3 }, site: { votes: 9 }, offline: false }
    const relay = { ...RELAY, game_votes: { up: 1, down: 0, total: 1 } }
    const { api, state } = await started({
      getState: () => stateView({ relay, user: USER }),
      me,
      launcherUpdate: () => offer,
    })
    expect(api.on.mock.calls.map(([name]) => name)).toEqual(EVENTS)
    expect(api.on.mock.invocationCallOrder.at(-1)).toBeLessThan(api.getState.mock.invocationCallOrder[0])
    expect(state).toMatchObject({
      loaded: true,
      version: '0.3.2',
      settings: SETTINGS,
      game: FOUND,
      gameConfirmed: true,
      user: USER,
      votes: me.game_votes,
      stats: { votes: 9 },
      offline: false,
      manifest: release(),
      manifestErr: null,
    })
    expect(state.launcherOffer.version).toBe('0.4.0')
    expect(api.workshopUnsubscribe).not.toHaveBeenCalled()
    expect(state.toasts).toEqual([])
  })

  it('takes the vote totals of the state when its relay status has them', async () => {
    const votes = { up: 4, down: 1, total: 5 }
    const { state } = await started({ getState: () => stateView({ relay: { ...RELAY, game_votes: votes } }) })
    expect(state.votes).toEqual(votes)
  })

  it.each([
    ['the API object', () => () => Promise.reject(new Error("Немає зв'язку з лаунчером")), "Немає зв'язку з лаунчером"],
    [
      'a listener',
      (api) => {
        api.on = vi.fn(() => Promise.reject('listen refused'))
        return async () => api
      },
      'listen refused',
    ],
    [
      'the state',
      (api) => {
        api.getState.mockRejectedValue('Стан недоступний')
        return async () => api
      },
      'Стан недоступний',
    ],
  ])('stops when %s fails, saying why, with no release load and no timer', async (_, breakOne, text) => {
    const api = fakeApi()
    const launcher = createLauncher({ loadApi: breakOne(api), storage: memoryStorage() })
    await launcher.start()
    await settle()
    expect(launcher.state.loaded).toBe(false)
    expect(launcher.state.startError).toBe(text)
    expect(texts(launcher.state)).toEqual([[text, true]])
    expect(api.fetchManifest).not.toHaveBeenCalled()
    expect(api.me).not.toHaveBeenCalled()
    vi.advanceTimersByTime(REFRESH_EVERY_MS)
    await settle()
    expect(api.me).not.toHaveBeenCalled()
  })

  it('words a failed release load for the mod card without a notice, and ignores a failed launcher check', async () => {
    const { state } = await started({
      fetchManifest: () => Promise.reject('Сервер релізів відповів 500 Internal Server Error'),
      launcherUpdate: () => Promise.reject(new Error('feed down')),
    })
    expect(state.manifestErr).toBe('Не вдалося перевірити оновлення: Сервер релізів відповів 500 Internal Server Error')
    expect(state.launcherOffer).toBe(null)
    expect(state.toasts).toEqual([])
  })

  it('unsubscribes a Workshop copy quietly after the release load, then applies a forced release', async () => {
    const withWorkshop = [component('voice', { action: 'update', workshop: true, workshop_items: ['2938470115'] })]
    const { api, state } = await started({
      fetchManifest: () => release({ version: '0.11', force: true, components: withWorkshop }),
      workshopUnsubscribe: () => ({ done: [], error: 'Steam не відповів вчасно', components: pendingUpdate() }),
    })
    expect(api.workshopUnsubscribe.mock.invocationCallOrder[0]).toBeGreaterThan(
      api.fetchManifest.mock.invocationCallOrder[0],
    )
    expect(state.wsError).toBe('Steam не відповів вчасно')
    expect(api.apply).toHaveBeenCalledOnce()
    expect(texts(state)).toEqual([
      ["Обов'язкове оновлення мода до 0.11: встановлюю", false],
      ['Готово. Можна грати!', false],
    ])
  })

  it('refreshes the account and looks for a launcher update every three hours', async () => {
    const offer = { version: '0.4.0', install: vi.fn() }
    const { api, state } = await started()
    expect([api.me.mock.calls.length, api.launcherUpdate.mock.calls.length]).toEqual([1, 1])
    vi.advanceTimersByTime(REFRESH_EVERY_MS - 1)
    expect(api.me).toHaveBeenCalledTimes(1)
    api.launcherUpdate.mockResolvedValueOnce(offer)
    vi.advanceTimersByTime(1)
    await settle()
    expect([api.me.mock.calls.length, api.launcherUpdate.mock.calls.length]).toEqual([2, 2])
    expect(state.launcherOffer.version).toBe('0.4.0')
    // No offer, or a failed check, later leaves the known offer.
    api.launcherUpdate.mockRejectedValueOnce(new Error('feed down'))
    vi.advanceTimersByTime(REFRESH_EVERY_MS)
    await settle()
    vi.advanceTimersByTime(REFRESH_EVERY_MS)
    await settle()
    expect(api.me).toHaveBeenCalledTimes(4)
    expect(state.launcherOffer.version).toBe('0.4.0')
  })

  it('handles an event that comes before the state is loaded', async () => {
    const api = fakeApi()
    const loading = deferred()
    api.getState.mockReturnValueOnce(loading.promise)
    const launcher = createLauncher({ loadApi: async () => api, storage: memoryStorage() })
    const starting = launcher.start()
    await settle()
    api.emit('launch-flag-needed', { store: 'gog', client: 'GOG Galaxy' })
    api.emit('toast', 'Не вдалося оновити мод: диск')
    expect(launcher.state.flagAsk).toEqual({ store: 'gog', client: 'GOG Galaxy' })
    expect(texts(launcher.state)).toEqual([['Не вдалося оновити мод: диск', true]])
    loading.resolve(stateView())
    await starting
    expect(launcher.state.loaded).toBe(true)
  })
})

describe('the launch-option ask at start-up', () => {
  it.each([
    ['steam', 'client_running', true, { store: 'steam', client: 'Steam' }],
    ['epic', 'client_running', true, { store: 'epic', client: 'Epic Games Launcher' }],
    ['gog', 'client_running', true, { store: 'gog', client: 'GOG Galaxy' }],
    ['unknown', 'client_running', true, null],
    ['steam', 'present', true, null],
    ['steam', 'client_running', false, null],
  ])('a %s game with the option %s and voting %s asks %j', async (store, flag, voting, ask) => {
    const { state } = await started({
      getState: () =>
        stateView({
          game: { ...FOUND, store },
          settings: { ...SETTINGS, voting },
          relay: { ...RELAY, launch_flag: flag },
        }),
    })
    expect(state.flagAsk).toEqual(ask)
  })
})

describe('the ten events', () => {
  const progress = {
    component: 'voice',
    component_name: 'Озвучка гри',
    file: 'a',
    done_bytes: 1,
    total_bytes: 2,
    speed_bps: 1,
    eta_s: 1,
    phase: 'download',
  }
  const votes = { up: 7, down: 2, total: 9 }
  const bgError = { state: 'error', version: '0.11', error: 'диск повний' }

  it.each([
    ['install-progress', progress, { progress }, []],
    ['relay', { ...RELAY, game_votes: votes }, { relay: { ...RELAY, game_votes: votes }, votes }, []],
    ['relay without totals', { ...RELAY, queue: 2 }, { relay: { ...RELAY, queue: 2 }, votes: null }, []],
    ['vote-sent', { at: '2026-11-20T12:00:00Z', game_votes: votes, queue: 0, sent: 1 }, { votes }, []],
    ['paired', USER, { user: USER, waiting: false, pairError: null }, [['Привіт, Лісова Мавка!', false]]],
    ['pair-error', 'Сайт відмовив: код застарів', { waiting: false, pairError: 'Сайт відмовив: код застарів' }, []],
    ['toast', 'Не вдалося оновити мод: диск', {}, [['Не вдалося оновити мод: диск', true]]],
    [
      'bg-update',
      { state: 'downloading', version: '0.11', error: null },
      { bg: { state: 'downloading', version: '0.11', error: null } },
      [],
    ],
    ['bg-update in error', bgError, { bg: bgError }, [['Фонове оновлення: диск повний', true]]],
    ['bg-update in error without a text', { ...bgError, error: '' }, {}, []],
    ['components-changed', pendingUpdate(), { components: pendingUpdate() }, [['Мод оновлено. Можна грати!', false]]],
    ['launch-flag-needed', { store: 'steam', client: 'Steam' }, { flagAsk: { store: 'steam', client: 'Steam' } }, []],
  ])('%s', async (name, payload, changes, notices) => {
    const { api, state } = await started({ me: { user: USER, game_votes: null, site: null, offline: false } })
    api.emit(name.split(' ')[0], payload)
    await settle()
    expect(state).toMatchObject(changes)
    expect(texts(state)).toEqual(notices)
  })

  it('manifest: takes the release and its components, clears the error and applies a forced update', async () => {
    const { api, state } = await started({ fetchManifest: () => Promise.reject('offline') })
    api.emit('manifest', release({ version: '0.11', force: true, components: pendingUpdate() }))
    expect(state.manifestErr).toBe(null)
    expect(state.manifest.manifest.version).toBe('0.11')
    await settle()
    expect(api.apply).toHaveBeenCalledOnce()
    expect(texts(state)[0]).toEqual(["Обов'язкове оновлення мода до 0.11: встановлюю", false])
  })

  it('manifest during an installation replaces the release but starts nothing', async () => {
    const installing = deferred()
    const { api, state, flows } = await started({ apply: () => installing.promise })
    flows.apply([])
    await settle()
    api.emit('manifest', release({ version: '0.11', force: true, components: pendingUpdate() }))
    expect(state.components).toEqual(pendingUpdate())
    installing.resolve({ components: [], warnings: [] })
    await settle()
    expect(api.apply).toHaveBeenCalledOnce()
  })

  it('vote-sent and paired refresh the account', async () => {
    const { api } = await started()
    api.emit('vote-sent', { at: '2026-11-20T12:00:00Z', game_votes: null, queue: 0, sent: 0 })
    api.emit('paired', USER)
    expect(api.me).toHaveBeenCalledTimes(3)
  })

  it('launch-flag-needed asks nothing once voting is off', async () => {
    const { api, state } = await started({ getState: () => stateView({ settings: { ...SETTINGS, voting: false } }) })
    api.emit('launch-flag-needed', { store: 'steam', client: 'Steam' })
    expect(state.flagAsk).toBe(null)
  })
})

describe('notices', () => {
  it('number from 1 and stay 7 s when bad, 4 s otherwise; the same text twice shows twice', async () => {
    const { api, state } = await started()
    api.emit('toast', 'Погано')
    api.emit('components-changed', [])
    api.emit('components-changed', [])
    expect(state.toasts.map((t) => t.id)).toEqual([1, 2, 3])
    expect(texts(state)).toEqual([
      ['Погано', true],
      ['Мод оновлено. Можна грати!', false],
      ['Мод оновлено. Можна грати!', false],
    ])
    vi.advanceTimersByTime(3_999)
    expect(state.toasts).toHaveLength(3)
    vi.advanceTimersByTime(1)
    expect(state.toasts.map((t) => t.id)).toEqual([1])
    vi.advanceTimersByTime(2_999)
    expect(state.toasts).toHaveLength(1)
    vi.advanceTimersByTime(1)
    expect(state.toasts).toEqual([])
  })
})

describe('finding and choosing the game folder', () => {
  it('find: searches, tells when nothing was found, reloads the state and clears busy', async () => {
    const searching = deferred()
    const { api, state, flows } = await started({ findGame: () => searching.promise })
    const done = flows.find()
    expect(state.busy).toBe('find')
    searching.resolve(MISSING)
    await done
    expect(texts(state)).toEqual([['Гру не знайдено. Вкажи теку вручну', true]])
    expect(api.getState).toHaveBeenCalledTimes(2)
    expect(state.busy).toBe(null)
  })

  it('find: a failed search only clears busy', async () => {
    const { state, flows } = await started({ findGame: () => Promise.reject('x') })
    await flows.find()
    expect([state.busy, state.toasts]).toEqual([null, []])
  })

  it.each([
    ['a folder with the game', FOUND, [], 2],
    ['a cancelled picker', null, [], 1],
    [
      'a folder without the game',
      { ...MISSING, dir: 'C:\\x', message: 'У цій теці нема bin\\x64_dx12\\witcher3.exe' },
      [['У цій теці нема bin\\x64_dx12\\witcher3.exe', true]],
      2,
    ],
    [
      'a folder without the game and without a message',
      { ...MISSING, dir: 'C:\\x' },
      [['У цій теці нема гри', true]],
      2,
    ],
  ])('pick: %s', async (_, answer, notices, stateLoads) => {
    const { api, state, flows } = await started({ pickGameDir: answer })
    await flows.pick()
    expect(texts(state)).toEqual(notices)
    expect(api.getState).toHaveBeenCalledTimes(stateLoads)
  })

  it('pick: a failure is told and ends the flow', async () => {
    const { api, state, flows } = await started({ pickGameDir: () => Promise.reject(new Error('picker broke')) })
    await flows.pick()
    expect(texts(state)).toEqual([['picker broke', true]])
    expect(api.getState).toHaveBeenCalledTimes(1)
  })

  const remaster = {
    dir: 'E:\\Old',
    store: 'gog',
    status: 'remaster',
    message: 'Потрібен ремастер (next-gen): онови «Відьмака 3» до найновішої версії',
  }
  it.each([
    ['a found copy', () => FOUND, []],
    ['a copy that is not found', () => remaster, [[remaster.message, true]]],
    ['a refused folder', () => Promise.reject('Щось зламалося'), [['Щось зламалося', true]]],
  ])('take: %s still reloads the state and the release', async (_, answer, notices) => {
    const { api, state, flows } = await started({ setGameDir: answer })
    await flows.take('E:\\Old')
    await settle()
    expect(api.setGameDir).toHaveBeenCalledWith('E:\\Old')
    expect(texts(state)).toEqual(notices)
    expect([api.getState.mock.calls.length, api.fetchManifest.mock.calls.length]).toEqual([2, 2])
  })
})

describe('installing, checking and playing', () => {
  it('toggle: clears the file check and takes the new list', async () => {
    const { api, state, flows } = await started({ setComponent: () => pendingUpdate() })
    state.verified = { ok: true }
    await flows.toggle('video', false)
    expect(api.setComponent).toHaveBeenCalledWith('video', false)
    expect([state.verified, state.components]).toEqual([null, pendingUpdate()])
  })

  it('apply: sends two acknowledgements in order before installing, then shows the warnings', async () => {
    const acked = [component('voice', { needs_ack: ['workshop'] })]
    const installing = deferred()
    const { api, state, flows } = await started({
      acknowledge: (id, kind) => (kind === 'vortex' ? acked : [component('voice')]),
      apply: () => installing.promise,
      components: () => [component('voice', { version: '0.11' })],
    })
    state.verified = { ok: true }
    state.progress = { phase: 'done' }
    const done = flows.apply([['voice', 'vortex'], { id: 'voice', kind: 'workshop' }])
    await settle()
    expect(api.acknowledge.mock.calls).toEqual([
      ['voice', 'vortex'],
      ['voice', 'workshop'],
    ])
    expect(api.acknowledge.mock.invocationCallOrder[1]).toBeLessThan(api.apply.mock.invocationCallOrder[0])
    expect(state).toMatchObject({ busy: 'install', verified: null, progress: null })
    api.emit('install-progress', { phase: 'download' })
    installing.resolve({
      components: [component('voice')],
      warnings: ['Гра запущена: закрий її, бо при виході вона перезапише налаштування'],
    })
    await done
    expect(texts(state)).toEqual([
      ['Готово. Можна грати!', false],
      ['Гра запущена: закрий її, бо при виході вона перезапише налаштування', true],
    ])
    expect(state).toMatchObject({ busy: null, progress: null, components: [component('voice', { version: '0.11' })] })
  })

  it('apply: a failed acknowledgement ends the flow before anything installs, without a notice', async () => {
    const { api, state, flows } = await started({ acknowledge: () => Promise.reject('x') })
    await flows.apply([['voice', 'vortex']])
    expect(api.apply).not.toHaveBeenCalled()
    expect([state.busy, state.toasts]).toEqual([null, []])
  })

  it('apply: a refused installation is told, and the list is asked again (kept when that fails)', async () => {
    const { api, state, flows } = await started({
      apply: () => Promise.reject('Встановлення вже йде'),
      components: () => Promise.reject('x'),
    })
    state.components = pendingUpdate()
    await flows.apply()
    expect(texts(state)).toEqual([['Встановлення вже йде', true]])
    expect(api.components).toHaveBeenCalledOnce()
    expect([state.busy, state.components]).toEqual([null, pendingUpdate()])
  })

  it.each([
    ['a clean check', { ok: true, checked: 6, bad: [], missing: [] }],
    [
      'damaged files',
      { ok: false, checked: 6, bad: ['Озвучка гри: content/a.bundle'], missing: ['Озвучка гри: content/b.bundle'] },
    ],
  ])('verify: keeps the result of %s', async (_, result) => {
    const { state, flows } = await started({ verify: result })
    const done = flows.verify()
    expect(state.busy).toBe('verify')
    await done
    expect([state.busy, state.verified, state.toasts]).toEqual([null, result, []])
  })

  it('verify: a failed check is told', async () => {
    const { state, flows } = await started({
      verify: () => Promise.reject('Мод не встановлено лаунчером, перевіряти нема з чим'),
    })
    state.verified = { ok: true }
    await flows.verify()
    expect(texts(state)).toEqual([['Мод не встановлено лаунчером, перевіряти нема з чим', true]])
    expect([state.busy, state.verified]).toEqual([null, { ok: true }])
  })

  it.each([
    [
      'an update before the start and one in the background',
      { updated: '0.10', background: '0.11' },
      [
        ['Озвучку оновлено до 0.10', false],
        ['Нова версія 0.11 завантажується у фоні, встановлю після виходу з гри', false],
        ['Запускаю гру… Лаунчер лишиться в треї', false],
      ],
    ],
    ['a plain start', { updated: null, background: null }, [['Запускаю гру… Лаунчер лишиться в треї', false]]],
    [
      'a failed start',
      () => Promise.reject('Не вдалося запустити гру: немає exe'),
      [['Не вдалося запустити гру: немає exe', true]],
    ],
  ])('play: %s', async (_, answer, notices) => {
    const { api, state, flows } = await started({ play: answer })
    const done = flows.play()
    expect(state.busy).toBe('install')
    await done
    expect(texts(state)).toEqual(notices)
    expect(state.busy).toBe(null)
    expect(api.components).toHaveBeenCalledOnce()
  })

  it.each([
    [
      'a launcher update and a failed release load',
      { version: '0.4.0' },
      () => Promise.reject('offline'),
      [['Не вдалося перевірити оновлення: offline', true]],
    ],
    [
      'a launcher update and pending mod updates',
      { version: '0.4.0' },
      () => release({ components: pendingUpdate() }),
      [['Вийшов лаунчер 0.4.0', false]],
    ],
    ['pending mod updates', null, () => release({ components: pendingUpdate() }), [['Є оновлення мода', false]]],
    ['nothing new', null, () => release(), [['Оновлень немає, у тебе все найновіше', false]]],
  ])('check: %s', async (_, offer, fetchManifest, notices) => {
    const { api, state, flows } = await started({ fetchManifest })
    state.toasts.splice(0)
    api.launcherUpdate.mockResolvedValueOnce(offer)
    const done = flows.check()
    expect(state.checking).toBe(true)
    flows.check()
    await done
    expect(texts(state)).toEqual(notices)
    expect(state.checking).toBe(false)
    expect(api.launcherUpdate).toHaveBeenCalledTimes(2)
    if (offer) expect(state.launcherOffer.version).toBe(offer.version)
  })

  it('check: does not install a forced release by itself', async () => {
    const { api, flows } = await started()
    api.fetchManifest.mockResolvedValueOnce(release({ force: true, components: pendingUpdate() }))
    await flows.check()
    expect(api.apply).not.toHaveBeenCalled()
  })
})

describe('the Steam Workshop', () => {
  const subscribed = [component('voice', { workshop: true, workshop_items: ['2938470115'] })]

  it.each([
    [
      'unsubscribed',
      { done: ['2938470115'], error: null, components: [component('voice')] },
      false,
      [['Версію озвучки зі Steam Workshop вимкнено: підписку скасовано, Steam сам прибере стару копію', false]],
      null,
    ],
    [
      'refused by Steam',
      { done: [], error: 'Steam не відповів вчасно', components: subscribed },
      false,
      [['Steam не відповів вчасно', true]],
      'Steam не відповів вчасно',
    ],
    [
      'refused by Steam, quietly',
      { done: [], error: 'Steam не відповів вчасно', components: subscribed },
      true,
      [],
      'Steam не відповів вчасно',
    ],
    [
      'failed',
      () => Promise.reject('Закрий гру: тоді лаунчер відпише тебе від копії зі Steam Workshop'),
      false,
      [['Закрий гру: тоді лаунчер відпише тебе від копії зі Steam Workshop', true]],
      'Закрий гру: тоді лаунчер відпише тебе від копії зі Steam Workshop',
    ],
    ['failed, quietly', () => Promise.reject('x'), true, [], 'x'],
  ])('unsubscribe: %s', async (_, answer, quiet, notices, wsError) => {
    const { state, flows } = await started({ workshopUnsubscribe: answer })
    state.components = subscribed
    const done = flows.unsubscribe(quiet)
    expect(state.wsBusy).toBe(true)
    await done
    expect(texts(state)).toEqual(notices)
    expect([state.wsBusy, state.wsError]).toEqual([false, wsError])
  })

  it('unsubscribe: runs once at a time and only with a subscription', async () => {
    const { api, state, flows } = await started()
    await flows.unsubscribe()
    expect(api.workshopUnsubscribe).not.toHaveBeenCalled()
    state.components = subscribed
    const first = flows.unsubscribe()
    await flows.unsubscribe()
    await first
    expect(api.workshopUnsubscribe).toHaveBeenCalledOnce()
  })

  it('opens an item in Steam and tells when it cannot', async () => {
    const { api, state, flows } = await started({ openWorkshop: () => Promise.reject('bad id') })
    await flows.openWorkshop('2938470115')
    expect(api.openWorkshop).toHaveBeenCalledWith('2938470115')
    expect(texts(state)).toEqual([['Не вдалося відкрити Steam: bad id', true]])
  })

  it.each([
    ['still subscribed', () => subscribed, 'Підписка Workshop ще на місці. Steam прибирає файли, коли гра закрита'],
    ['gone', () => [component('voice')], 'Підписки Workshop більше нема'],
  ])('refresh: a subscription %s', async (_, components, text) => {
    const { state, flows } = await started({ components })
    await flows.refreshWorkshop()
    expect(texts(state)).toEqual([[text, false]])
  })
})

describe('the account', () => {
  const stats = { votes: 137, rank: 12 }
  const votes = { up: 3, down: 1, total: 4 }

  it('an offline answer keeps the last statistics and totals; a signed-out one keeps only the totals', async () => {
    const { api, state } = await started({ me: { user: USER, game_votes: votes, site: stats, offline: false } })
    api.me.mockResolvedValueOnce({ user: USER, game_votes: null, site: null, offline: true })
    api.emit('vote-sent', { game_votes: null })
    await settle()
    expect(state).toMatchObject({ user: USER, stats, votes, offline: true })
    api.me.mockResolvedValueOnce(null)
    api.emit('vote-sent', { game_votes: null })
    await settle()
    expect(state).toMatchObject({ user: null, stats: null, votes, offline: false })
  })

  it('a failed refresh counts as signed out', async () => {
    const { api, state } = await started({ me: { user: USER, game_votes: votes, site: stats, offline: true } })
    api.me.mockRejectedValueOnce(new Error('x'))
    api.emit('vote-sent', {})
    await settle()
    expect(state).toMatchObject({ user: null, stats: null, offline: false })
  })

  it('a lost sign-in shows in the status line', async () => {
    const { api, derived } = await started()
    api.emit('relay', { ...RELAY, auth_lost: true })
    expect(derived.statusLine.value).toBe('лаунчер стежить за грою · увійди знову')
  })

  it('browser sign-in: waits until paired', async () => {
    const { api, state, flows } = await started({ me: { user: USER, game_votes: null, site: null, offline: false } })
    state.pairError = 'old'
    await flows.signin()
    expect(api.startPairing).toHaveBeenCalledOnce()
    expect([state.waiting, state.pairError]).toEqual([true, null])
    api.emit('paired', USER)
    expect([state.waiting, state.user]).toEqual([false, USER])
  })

  it('browser sign-in: a failure ends the wait with its text', async () => {
    const { state, flows } = await started({ startPairing: () => Promise.reject('Не вдалося відкрити браузер: немає') })
    await flows.signin()
    expect([state.waiting, state.pairError]).toEqual([false, 'Не вдалося відкрити браузер: немає'])
    expect(state.toasts).toEqual([])
  })

  it('browser sign-in: stops waiting when the listener has given up', async () => {
    const { state, flows } = await started()
    await flows.signin()
    vi.advanceTimersByTime(SIGNIN_WAIT_MS - 1)
    expect(state.waiting).toBe(true)
    vi.advanceTimersByTime(1)
    expect([state.waiting, state.pairError, state.toasts]).toEqual([false, null, []])
  })

  it('browser sign-in: the limit of an ended wait never ends a later one', async () => {
    const { api, state, flows } = await started()
    await flows.signin()
    vi.advanceTimersByTime(SIGNIN_WAIT_MS / 2)
    api.emit('pair-error', 'Сайт відмовив')
    await flows.signin()
    vi.advanceTimersByTime(SIGNIN_WAIT_MS / 2)
    expect(state.waiting).toBe(true)
    vi.advanceTimersByTime(SIGNIN_WAIT_MS / 2)
    expect(state.waiting).toBe(false)
  })

  it('code sign-in: ends a browser wait, greets and refreshes the account', async () => {
    const { api, state, flows } = await started({ me: { user: USER, game_votes: null, site: null, offline: false } })
    await flows.signin()
    await flows.signinCode('ABCD-EFGH')
    expect(api.pairCode).toHaveBeenCalledWith('ABCD-EFGH')
    expect([state.waiting, state.user]).toEqual([false, USER])
    expect(texts(state)).toEqual([['Привіт, Лісова Мавка!', false]])
    expect(api.me).toHaveBeenCalledTimes(2)
  })

  it('code sign-in: a refused code is shown by the card, and a browser wait goes on', async () => {
    const { state, flows } = await started({ pairCode: () => Promise.reject('Код має вигляд ABCD-EFGH') })
    await flows.signin()
    await flows.signinCode('ABC')
    expect([state.waiting, state.pairError, state.toasts]).toEqual([true, 'Код має вигляд ABCD-EFGH', []])
  })

  it.each([
    ['signs out', () => null, { user: null, votes: null, stats: null }],
    ['keeps everything when signing out fails', () => Promise.reject('x'), { user: USER, votes, stats }],
  ])('sign-out %s', async (_, logout, after) => {
    const { state, flows } = await started({
      logout,
      me: { user: USER, game_votes: votes, site: stats, offline: false },
    })
    await flows.logout()
    expect(state).toMatchObject(after)
    expect(state.toasts).toEqual([])
  })

  it('opens a site page and tells when it cannot', async () => {
    const { api, state, flows } = await started({ openSite: () => Promise.reject('bad path') })
    await flows.openSite('/support')
    expect(api.openSite).toHaveBeenCalledWith('/support')
    expect(texts(state)).toEqual([['bad path', true]])
  })
})

describe('settings', () => {
  it.each([
    ['everything written', [], [['Налаштування гри оновлено', false]]],
    [
      'warnings',
      [
        'Гра запущена: закрий її, бо при виході вона перезапише налаштування',
        'Не знайдено input.settings: клавіші голосування запишуться після першого запуску гри',
      ],
      [
        ['Гра запущена: закрий її, бо при виході вона перезапише налаштування', true],
        ['Не знайдено input.settings: клавіші голосування запишуться після першого запуску гри', true],
      ],
    ],
    ['a failure', () => Promise.reject('Спершу вкажи теку з грою'), [['Спершу вкажи теку з грою', true]]],
  ])('configure: %s', async (_, configureGame, notices) => {
    const { state, flows } = await started({ configureGame })
    await flows.configure()
    expect(texts(state)).toEqual(notices)
  })

  it('saved: takes the stored settings and shows each warning', async () => {
    const { state, flows } = await started()
    flows.saved({ ...SETTINGS, voting: false }, ['Гра запущена: закрий її, бо при виході вона перезапише налаштування'])
    expect(state.settings.voting).toBe(false)
    expect(texts(state)).toEqual([['Гра запущена: закрий її, бо при виході вона перезапише налаштування', true]])
  })

  it('fixed: shows the answer, closes the launch-option dialog and asks for the relay status', async () => {
    const { api, state, flows } = await started({ relay: { ...RELAY, launch_flag: 'written' } })
    state.flagAsk = { store: 'steam', client: 'Steam' }
    await flows.fixed('Steam ще працює, тож параметр не дописано.', true)
    expect(texts(state)).toEqual([['Steam ще працює, тож параметр не дописано.', true]])
    expect(state.flagAsk).toBe(null)
    expect(api.relay).toHaveBeenCalledOnce()
    expect(state.relay.launch_flag).toBe('written')
  })

  it('the panel opens and closes', async () => {
    const { state, flows } = await started()
    flows.toggleSettings()
    expect(state.showSettings).toBe(true)
    flows.closeSettings()
    expect(state.showSettings).toBe(false)
  })
})

describe('the launch-option dialog', () => {
  const asking = { getState: () => stateView({ relay: { ...RELAY, launch_flag: 'client_running' } }) }

  it.each([
    ['written', 'Параметр -debugscripts дописано в Steam.', false],
    ['already there', 'Параметр -debugscripts уже є в Steam.', false],
    ['client still running', 'Steam ще працює, тож параметр не дописано.', true],
    ['no client', 'Не знайдено Steam, параметр не дописано.', true],
  ])('a fix that answers %s closes it', async (_, answer, bad) => {
    const { state, flows } = await started({ ...asking, fixLaunchFlag: answer })
    const done = flows.fixLaunchFlag()
    expect(state.flagFixing).toBe(true)
    await done
    expect(texts(state)).toEqual([[answer, bad]])
    expect([state.flagAsk, state.flagFixing]).toEqual([null, false])
  })

  it('a failed fix is told and leaves it open; a second press while fixing does nothing', async () => {
    const { api, state, flows } = await started({ ...asking, fixLaunchFlag: () => Promise.reject('x') })
    const first = flows.fixLaunchFlag()
    await flows.fixLaunchFlag()
    await first
    expect(api.fixLaunchFlag).toHaveBeenCalledOnce()
    expect(texts(state)).toEqual([['x', true]])
    expect(state.flagAsk).toEqual({ store: 'steam', client: 'Steam' })
  })

  it('"later" keeps it closed for the rest of the run', async () => {
    const { api, state, flows } = await started(asking)
    flows.postponeLaunchFlag()
    api.emit('launch-flag-needed', { store: 'steam', client: 'Steam' })
    expect(state.flagAsk).toBe(null)
  })
})

describe('the shortcut dialog', () => {
  const cuts = (shortcuts) => ({
    getState: () =>
      stateView({ game: { ...FOUND, store: 'unknown' }, relay: { ...RELAY, launch_flag: null, shortcuts } }),
  })

  it('postponing one kind stores it; the other kind asks again', async () => {
    const { api, storage, derived, flows } = await started(cuts('none'))
    expect(derived.shortcutAsk.value).toBe('none')
    flows.postponeShortcuts()
    expect(storage.values.get(SHORTCUTS_LATER_KEY)).toBe('none')
    expect(derived.shortcutAsk.value).toBe(null)
    api.emit('relay', { ...RELAY, launch_flag: null, shortcuts: 'fix' })
    expect(derived.shortcutAsk.value).toBe('fix')
  })

  it('a kind postponed in an earlier run stays postponed', async () => {
    const { derived } = await started(cuts('fix'), { storage: memoryStorage({ [SHORTCUTS_LATER_KEY]: 'fix' }) })
    expect(derived.shortcutAsk.value).toBe(null)
  })

  it('a fix shows its answer and asks for the relay status, which closes it', async () => {
    const answer = "На робочому столі з'явився ярлик «Відьмак 3»: запускай гру ним або кнопкою «Грати»."
    const { api, state, derived, flows } = await started({
      ...cuts('none'),
      fixShortcuts: answer,
      relay: { ...RELAY, launch_flag: null, shortcuts: 'ok' },
    })
    const done = flows.fixShortcuts()
    await flows.fixShortcuts()
    await done
    expect(api.fixShortcuts).toHaveBeenCalledOnce()
    expect(texts(state)).toEqual([[answer, false]])
    expect([derived.shortcutAsk.value, state.shortcutFixing]).toEqual([null, false])
  })

  it('a failed fix is told and leaves it open', async () => {
    const { state, derived, flows } = await started({
      ...cuts('fix'),
      fixShortcuts: () => Promise.reject('Не знайшов робочого столу'),
    })
    await flows.fixShortcuts()
    expect(texts(state)).toEqual([['Не знайшов робочого столу', true]])
    expect(derived.shortcutAsk.value).toBe('fix')
  })
})

describe('the launcher update', () => {
  it('shows the percentage while installing', async () => {
    const installing = deferred()
    let report
    const offer = {
      version: '0.4.0',
      install: vi.fn((onPercent) => {
        report = onPercent
        return installing.promise
      }),
    }
    const { state, flows } = await started({ launcherUpdate: () => offer })
    flows.updateLauncher()
    expect(state.updatePercent).toBe(0)
    report(33)
    expect(state.updatePercent).toBe(33)
    flows.updateLauncher()
    expect(offer.install).toHaveBeenCalledOnce()
  })

  it('a failed update makes the button usable again and is told', async () => {
    const offer = { version: '0.4.0', install: () => Promise.reject(new Error('signature mismatch')) }
    const { state, flows } = await started({ launcherUpdate: () => offer })
    await flows.updateLauncher()
    expect(state.updatePercent).toBe(null)
    expect(texts(state)).toEqual([['signature mismatch', true]])
  })
})

describe('the window', () => {
  it('minimises and closes through the API object', async () => {
    const { api, flows } = await started()
    await flows.window('minimize')
    await flows.window('close')
    expect([api.minimize.mock.calls.length, api.close.mock.calls.length]).toEqual([1, 1])
  })
})
