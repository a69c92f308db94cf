import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { compareVersions, createDemo, demoAction } from './demo.js'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

const demoOf = (query = '', options) => createDemo(new URLSearchParams(query), options)

// Runs a demo call to its end with the clock advanced as far as it needs.
async function settle(promise) {
  let done = false
  const result = promise.finally(() => (done = true))
  result.catch(() => {})
  while (!done) await vi.advanceTimersByTimeAsync(50)
  return result
}

async function record(api, ...events) {
  const seen = []
  for (const event of events) await api.on(event, (payload) => seen.push([event, payload]))
  return seen
}

const byId = (list) => Object.fromEntries(list.map((c) => [c.id, c]))

describe('version order and the demo action rule', () => {
  it.each([
    ['0.10', '0.9', 1],
    ['0.9', '0.10', -1],
    ['0.10', '0.10', 0],
    ['1.2.3', '1.2', 1],
    ['0.3', '0.2', 1],
    ['0.3a', '0.3b', -1],
  ])('%s against %s is %d', (a, b, order) => {
    expect(compareVersions(a, b)).toBe(order)
  })

  const copy = (live, off, version, flags = {}) => ({ live, off, version, ...flags })
  it.each([
    [false, '0.10', copy('none', 'ours', '0.10'), null],
    [false, '0.10', copy('ours', 'none', '0.10'), 'disable'],
    [true, '0.10', copy('ours', 'none', '0.9'), 'update'],
    [true, '0.10', copy('ours', 'none', '0.10'), null],
    [true, '0.10', copy('ours', 'none', '0.10', { rebuilt: true }), 'update'],
    [true, '0.10', copy('ours', 'none', '0.10', { tampered: true }), 'restore'],
    [true, null, copy('ours', 'none', '0.10', { tampered: true }), null],
    [true, '0.10', copy('manual', 'none', null), 'replace'],
    [true, null, copy('manual', 'none', null), null],
    [true, '0.10', copy('none', 'ours', '0.9'), 'enable_update'],
    [true, '0.10', copy('none', 'ours', '0.10'), 'enable'],
    [true, '0.10', copy('none', 'manual', null), 'enable_update'],
    [true, null, copy('none', 'manual', null), 'enable'],
    [true, '0.10', copy('none', 'none', null), 'install'],
    [true, null, copy('none', 'none', null), null],
  ])('wish %s, latest %s, copy %j: %s', (wish, latest, c, action) => {
    expect(demoAction(wish, latest, c)).toBe(action)
  })
})

describe('scenarios', () => {
  it.each([
    // query, voice [state, version, action, needs_ack], video [state, version, action]
    ['', ['ours', '0.9', 'update', []], ['ours', '0.3', null]],
    ['state=installed', ['ours', '0.10', null, []], ['ours', '0.3', null]],
    ['state=none', ['none', null, 'install', []], ['none', null, 'install']],
    ['state=manual&video=manual', ['manual', null, 'replace', []], ['manual', null, 'replace']],
    ['state=off', ['off', '0.10', null, []], ['ours', '0.3', null]],
    ['state=nonsense&video=nonsense', ['ours', '0.9', 'update', []], ['ours', '0.3', null]],
    ['video=old', ['ours', '0.9', 'update', []], ['ours', '0.2', 'update']],
    ['video=off', ['ours', '0.9', 'update', []], ['off', '0.3', null]],
    ['voice=vortex', ['manual', null, 'replace', ['vortex']], ['ours', '0.3', null]],
    ['voice=workshop', ['ours', '0.10', null, []], ['ours', '0.3', null]],
    ['voice=tampered', ['ours', '0.10', 'restore', ['vortex']], ['ours', '0.3', null]],
    ['voice=rebuild', ['ours', '0.10', 'update', []], ['ours', '0.3', null]],
    ['state=beta', ['ours', '0.9', null, []], ['ours', '0.3', null]],
  ])('%s', async (query, voice, video) => {
    const list = byId(await demoOf(query).components())
    expect([list.voice.state, list.voice.version, list.voice.action, list.voice.needs_ack]).toEqual(voice)
    expect([list.video.state, list.video.version, list.video.action]).toEqual(video)
  })

  it('gives component records the launcher’s members in its order', async () => {
    const [voice] = await demoOf('voice=workshop').components()
    expect(Object.keys(voice)).toEqual([
      'id', 'name', 'dir', 'latest', 'size', 'wish', 'state', 'version', 'action', 'origin',
      'workshop', 'workshop_items', 'tampered', 'rebuilt', 'needs_ack', 'channel', 'build',
    ])
    expect(voice).toMatchObject({ name: 'Озвучка гри', dir: 'modZornivel', size: 4_112_934_488, workshop: true })
    expect(voice.workshop_items).toHaveLength(1)
    expect(voice.workshop_items[0]).toMatch(/^\d{10}$/)
  })

  it('keeps a beta copy’s channel and build under a special copy', async () => {
    const { voice } = byId(await demoOf('state=beta&voice=rebuild').components())
    expect([voice.latest, voice.version, voice.channel, voice.build, voice.rebuilt]).toEqual([
      '0.9', '0.10', 'beta', '20261108-1405', true,
    ])
  })

  it('switches a wish back on: an "off" copy is then enabled', async () => {
    const api = demoOf('state=off')
    expect(byId(await api.components()).voice.wish).toBe(false)
    expect(byId(await api.setComponent('voice', true)).voice.action).toBe('enable')
  })

  it('asks for an acknowledgement until it is given', async () => {
    const api = demoOf('voice=tampered')
    expect(byId(await api.acknowledge('video', 'vortex')).voice.needs_ack).toEqual(['vortex'])
    expect(byId(await api.acknowledge('voice', 'vortex')).voice.needs_ack).toEqual([])
  })

  it('has no components and no game with state=missing', async () => {
    const state = await demoOf('state=missing').getState()
    expect(state.game).toEqual({ dir: null, store: 'unknown', status: 'missing', message: null })
    expect(state.components).toEqual([])
    expect(state.settings.game_dir).toBeNull()
    expect(state.relay.log_found).toBe(false)
  })

  it.each([
    ['', true, 0],
    ['first=2', false, 2],
    ['first=0', false, 0],
    ['first=1', false, 1],
  ])('first start with %j: confirmed %s, %d copies offered', async (query, confirmed, offered) => {
    const state = await demoOf(query).getState()
    expect(state.game_confirmed).toBe(confirmed)
    expect(state.game_options).toHaveLength(offered)
  })

  it('answers the state of a seasoned, signed-in player by default', async () => {
    const api = demoOf()
    const state = await api.getState()
    expect(api.mock).toBe(true)
    expect(state).toMatchObject({
      version: '0.1.6',
      settings: { key_like: 'IK_Equals', key_dislike: 'IK_Minus', voting: true, auto_update: true },
      game: { store: 'steam', status: 'found', dir: 'D:\\SteamLibrary\\steamapps\\common\\The Witcher 3' },
      user: { avatar: null },
      relay: { queue: 3, heard: 12, game_votes: { up: 128, down: 17, total: 145 }, launch_flag: 'present' },
      bg: { state: 'idle', version: '0.10', error: null },
      channel: 'stable',
    })
    expect(Object.keys(state.settings)).toEqual([
      'game_dir', 'key_like', 'key_dislike', 'hints', 'pad', 'voting', 'autostart', 'tray', 'stats', 'auto_update',
    ])
    expect(Date.now() - Date.parse(state.relay.last_sent)).toBe(420_000)
    const me = await api.me()
    expect(me.site).toMatchObject({ votes: 137, level: 'Знавець', rank: 12, achievements: 6, ach_total: 32 })
    expect(me.site.ach).toHaveLength(6)
    expect(me.site.ach_next).toHaveLength(2)
  })

  it.each([
    ['user=0', null, null],
    ['site=0', null, false],
    ['site=new', 'Новачок', false],
  ])('account with %s', async (query, level, offline) => {
    const me = await demoOf(query).me()
    if (offline === null) return expect(me).toBeNull()
    expect(me.offline).toBe(offline)
    expect(me.site?.level ?? null).toBe(level)
  })

  it.each([
    ['store=epic&flag=failed', 'failed', null],
    ['store=gog&flag=no_client', 'no_client', null],
    ['store=steam&flag=odd', 'present', null],
    ['store=unknown&cuts=none', null, 'none'],
    ['store=unknown&cuts=odd', null, 'fix'],
    ['store=odd', 'present', null],
  ])('relay status with %s', async (query, launchFlag, shortcuts) => {
    const relay = await demoOf(query).relay()
    expect([relay.launch_flag, relay.shortcuts]).toEqual([launchFlag, shortcuts])
  })

  it('sends launch-flag-needed for the store’s client 50 ms after the first state request only', async () => {
    const api = demoOf('flag=needed&store=gog')
    const seen = await record(api, 'launch-flag-needed')
    const state = await api.getState()
    expect(state.relay.launch_flag).toBe('client_running')
    await vi.advanceTimersByTimeAsync(49)
    expect(seen).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(seen).toEqual([['launch-flag-needed', { store: 'gog', client: 'GOG Galaxy' }]])
    await api.getState()
    await vi.advanceTimersByTimeAsync(100)
    expect(seen).toHaveLength(1)
  })

  it('sends no launch-flag-needed with voting off', async () => {
    const api = demoOf('flag=needed&voting=0')
    const seen = await record(api, 'launch-flag-needed')
    await api.getState()
    await vi.advanceTimersByTimeAsync(100)
    expect(seen).toEqual([])
  })

  it('takes bg, force and the beta channel into the state and the release', async () => {
    const api = demoOf('bg=downloading&force=1&state=beta')
    const state = await api.getState()
    expect([state.bg.state, state.bg.version, state.channel]).toEqual(['downloading', '0.9', 'beta'])
    const view = await settle(api.fetchManifest())
    expect(view.manifest).toMatchObject({ version: '0.9', date: '2026-11-08', force: true })
    expect(view.manifest.changes).toHaveLength(4)
    expect(view.launcher_too_old).toBe(false)
    expect(view.components).toHaveLength(2)
  })
})

describe('flows', () => {
  it.each([
    ['ABCD-EFGH', true],
    ['abcd1234', true],
    ['  A1B2-C3D4 ', true],
    ['ABCD EFGH', false],
    ['ABCDEFG', false],
    ['ABCDEFGHI', false],
    ['ABC-DEFGH', false],
    ['', false],
  ])('a code %j is %s', async (code, accepted) => {
    const api = demoOf('user=0')
    const answer = settle(api.pairCode(code))
    if (accepted) await expect(answer).resolves.toMatchObject({ avatar: null })
    else await expect(answer).rejects.toBe('Код має вигляд ABCD-EFGH')
    expect((await api.me()) !== null).toBe(accepted)
  })

  it('signs in through the browser after a wait, then out', async () => {
    const api = demoOf('user=0')
    const seen = await record(api, 'paired', 'relay')
    await expect(settle(api.startPairing())).resolves.toBeNull()
    expect(seen.map(([event]) => event)).toEqual(['paired', 'relay'])
    expect(seen[1][1].game_votes).toEqual({ up: 128, down: 17, total: 145 })
    await api.logout()
    expect(seen.at(-1)).toEqual(['relay', expect.objectContaining({ game_votes: null })])
    expect(await api.me()).toBeNull()
  })

  it('installs, updates and switches off with progress, ending with "done"', async () => {
    const api = demoOf('state=none&video=old')
    const seen = await record(api, 'install-progress')
    await api.setComponent('video', false)
    const result = await settle(api.apply())
    expect(result.warnings).toEqual([])
    const { voice, video } = byId(result.components)
    expect([voice.state, voice.version, voice.action]).toEqual(['ours', '0.10', null])
    expect([video.state, video.version, video.action]).toEqual(['off', '0.2', null])

    const phases = seen.map(([, p]) => p.phase)
    expect(phases.at(-1)).toBe('done')
    expect(seen.at(-1)[1]).toEqual({
      component: '', component_name: '', file: '', done_bytes: 0, total_bytes: 0, speed_bps: 0, eta_s: 0, phase: 'done',
    })
    const downloads = seen.map(([, p]) => p).filter((p) => p.phase === 'download')
    expect(downloads.at(-1)).toMatchObject({ component: 'voice', file: 'content/blob0.bundle', done_bytes: 4_112_934_488 })
    expect(downloads.every((p) => p.total_bytes === 4_112_934_488 && p.speed_bps > 0)).toBe(true)
    expect(downloads[0].done_bytes).toBe(160_000_000)
    expect(phases.filter((p) => p === 'swap')).toHaveLength(1)
  })

  it('switches a copy back on with five verify steps', async () => {
    const api = demoOf('state=off')
    const seen = await record(api, 'install-progress')
    await api.setComponent('voice', true)
    const { voice } = byId((await settle(api.apply())).components)
    expect([voice.state, voice.version]).toEqual(['ours', '0.10'])
    const verify = seen.map(([, p]) => p).filter((p) => p.phase === 'verify')
    expect(verify.map((p) => Math.round((p.done_bytes / p.total_bytes) * 10))).toEqual([2, 4, 6, 8, 10])
    expect(verify.every((p) => Number.isInteger(p.done_bytes))).toBe(true)
  })

  it('verifies in ten steps', async () => {
    const api = demoOf()
    const seen = await record(api, 'install-progress')
    await expect(settle(api.verify())).resolves.toEqual({ ok: true, checked: 6, bad: [], missing: [] })
    expect(seen.map(([, p]) => p.done_bytes)).toEqual(Array.from({ length: 10 }, (_, i) => 400_000_000 * (i + 1)))
    expect(seen.every(([, p]) => p.file === 'content/plpc.w3speech' && p.total_bytes === 4_000_000_000)).toBe(true)
  })

  it('moves to the beta channel and back', async () => {
    const api = demoOf('state=installed')
    const beta = await settle(api.setChannel(true))
    expect(beta.channel).toBe('beta')
    expect(byId(beta.components).voice).toMatchObject({ channel: 'beta', version: '0.9', latest: '0.9' })
    const stable = await settle(api.setChannel(false))
    expect(stable.channel).toBe('stable')
    expect(byId(stable.components).voice).toMatchObject({ channel: null, version: '0.10', latest: '0.10' })
  })

  it.each([
    ['', [], null, false],
    ['ws=fail', [], 'Steam не відповів: він запущений і ти в нього увійшов?', true],
  ])('unsubscribes from the Workshop (%s)', async (query, _, error, stillSubscribed) => {
    const api = demoOf(`voice=workshop&${query}`)
    const result = await settle(api.workshopUnsubscribe())
    expect(result.error).toBe(error)
    expect(result.done).toHaveLength(error ? 0 : 1)
    expect(byId(result.components).voice.workshop).toBe(stillSubscribed)
  })

  it.each([
    ['store=unknown&cuts=none', 'fixShortcuts', "На робочому столі з'явився ярлик «Відьмак 3»: запускай гру ним або кнопкою «Грати».", 'shortcuts', 'ok'],
    ['store=unknown&cuts=fix', 'fixShortcuts', 'Ярлик гри виправлено: тепер він запускає її з -debugscripts, і голоси з гри доходитимуть.', 'shortcuts', 'ok'],
    ['store=epic&flag=needed', 'fixLaunchFlag', 'Параметр -debugscripts дописано в Epic Games Launcher.', 'launch_flag', 'written'],
    ['store=gog&flag=failed', 'fixLaunchFlag', 'Параметр -debugscripts дописано в GOG Galaxy.', 'launch_flag', 'written'],
    ['store=steam&flag=client_running', 'fixLaunchFlag', 'Параметр -debugscripts дописано в Steam.', 'launch_flag', 'written'],
  ])('%s: %s answers its text and sends the mended relay status', async (query, method, text, field, value) => {
    const api = demoOf(query)
    const seen = await record(api, 'relay')
    await expect(settle(api[method]())).resolves.toBe(text)
    expect(seen.at(-1)[1][field]).toBe(value)
    expect((await api.relay())[field]).toBe(value)
  })

  it('saves settings but keeps its game folder, and empties the queue when voting goes off', async () => {
    const api = demoOf()
    const seen = await record(api, 'relay')
    const { settings } = await api.getState()
    const saved = await api.saveSettings({ ...settings, game_dir: 'X:\\elsewhere', voting: false, key_like: 'IK_F5' })
    expect(saved.warnings).toEqual([])
    expect(saved.settings).toMatchObject({ game_dir: settings.game_dir, voting: false, key_like: 'IK_F5' })
    expect(seen.at(-1)[1].queue).toBe(0)
  })

  it('sends a simulated vote every 15 s while signed in, voting and without a queue parameter', async () => {
    const api = demoOf()
    const seen = await record(api, 'vote-sent')
    await vi.advanceTimersByTimeAsync(15_000)
    expect(seen).toHaveLength(1)
    expect(seen[0][1]).toMatchObject({ game_votes: { up: 129, down: 17, total: 146 }, queue: 0, sent: 1 })

    for (const query of ['queue=5', 'user=0', 'voting=0']) {
      const quiet = demoOf(query)
      const none = await record(quiet, 'vote-sent')
      await vi.advanceTimersByTimeAsync(30_000)
      expect(none).toEqual([])
    }
  })

  it('finds its conflicts, opens the site in a new tab and logs the Workshop address', async () => {
    const openTab = vi.fn()
    const log = vi.fn()
    const api = demoOf('', { openTab, log })
    expect(await api.keyConflicts('IK_S')).toEqual(['SkipCutscene'])
    expect(await api.keyConflicts('IK_Home')).toEqual(['Panel'])
    expect(await api.keyConflicts('IK_Q')).toEqual([])
    await api.openSite('/support')
    expect(openTab).toHaveBeenCalledWith('https://zornivel.org.ua/support')
    await api.openWorkshop('2938470115')
    expect(log).toHaveBeenCalledWith('steam://url/CommunityFilePage/2938470115')
    expect(await api.launcherUpdate()).toBeNull()
  })

  it('takes a picked or offered game folder and confirms it', async () => {
    const api = demoOf('first=2')
    const taken = await settle(api.setGameDir('D:\\SteamLibrary\\steamapps\\common\\The Witcher 3'))
    expect(taken.store).toBe('steam')
    let state = await api.getState()
    expect([state.game_confirmed, state.game_options, state.settings.game_dir]).toEqual([true, [], taken.dir])
    const picked = await settle(api.pickGameDir())
    expect(picked).toEqual({ dir: 'C:\\GOG Games\\The Witcher 3 Wild Hunt GOTY', store: 'gog', status: 'found', message: null })
    state = await api.getState()
    expect(state.settings.game_dir).toBe(picked.dir)
  })

  it('stops delivering an event once its listening is stopped', async () => {
    const api = demoOf()
    const handler = vi.fn()
    const stop = await api.on('relay', handler)
    await api.logout()
    stop()
    await api.logout()
    expect(handler).toHaveBeenCalledTimes(1)
  })
})
