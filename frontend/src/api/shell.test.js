import { describe, expect, it, vi } from 'vitest'
import { createShellClient } from './shell.js'

function stubShell({ picked = null, update = null } = {}) {
  const calls = []
  const shell = {
    invoke: vi.fn(async (cmd, args) => {
      calls.push([cmd, args])
      return { answered: cmd }
    }),
    listen: vi.fn(async () => 'unlisten'),
    appWindow: { minimize: vi.fn(async () => {}), close: vi.fn(async () => {}) },
    dialog: { open: vi.fn(async () => picked) },
    updater: { check: vi.fn(async () => update) },
    process: { relaunch: vi.fn(async () => {}) },
  }
  shell.loadDialog = vi.fn(async () => shell.dialog)
  shell.loadUpdater = vi.fn(async () => shell.updater)
  shell.loadProcess = vi.fn(async () => shell.process)
  return { shell, calls, api: createShellClient(shell) }
}

const settings = { game_dir: null, key_like: 'IK_Equals', key_dislike: 'IK_Minus' }

describe('shell-backed client', () => {
  it.each([
    ['getState', [], 'get_state', {}],
    ['findGame', [], 'find_game', {}],
    ['setGameDir', ['D:\\Games\\W3'], 'set_game_dir', { path: 'D:\\Games\\W3' }],
    ['fetchManifest', [], 'fetch_manifest', {}],
    ['components', [], 'components', {}],
    ['setComponent', ['video', false], 'set_component', { id: 'video', on: false }],
    ['setChannel', [true], 'set_channel', { beta: true }],
    ['acknowledge', ['voice', 'vortex'], 'acknowledge', { id: 'voice', kind: 'vortex' }],
    ['apply', [], 'apply_components', {}],
    ['verify', [], 'verify_mod', {}],
    ['configureGame', [], 'configure_game', {}],
    ['play', [], 'play', {}],
    ['startPairing', [], 'start_pairing', {}],
    ['pairCode', ['ABCD-EFGH'], 'pair_code', { code: 'ABCD-EFGH' }],
    ['me', [], 'me', {}],
    ['logout', [], 'logout', {}],
    ['saveSettings', [settings], 'save_settings', { settings }],
    ['keyConflicts', ['IK_S'], 'key_conflicts', { key: 'IK_S' }],
    ['openSite', ['/support'], 'open_site', { path: '/support' }],
    ['openWorkshop', ['2938470115'], 'open_workshop', { id: '2938470115' }],
    ['workshopUnsubscribe', [], 'workshop_unsubscribe', {}],
    ['fixLaunchFlag', [], 'fix_launch_flag', {}],
    ['fixShortcuts', [], 'fix_shortcuts', {}],
    ['relay', [], 'get_relay', {}],
  ])('%s(%j) calls %s with %j and answers its result unchanged', async (method, params, command, args) => {
    const { api, calls } = stubShell()
    await expect(api[method](...params)).resolves.toEqual({ answered: command })
    expect(calls).toEqual([[command, args]])
  })

  it('is no demo and passes a failure on unchanged', async () => {
    const { api, shell } = stubShell()
    expect(api.mock).toBe(false)
    shell.invoke.mockRejectedValueOnce('Встановлення вже йде')
    await expect(api.apply()).rejects.toBe('Встановлення вже йде')
  })

  it('picks a folder, then judges it; a cancelled picker sends nothing', async () => {
    const chosen = stubShell({ picked: 'C:\\GOG Games\\W3' })
    await chosen.api.pickGameDir()
    expect(chosen.shell.dialog.open).toHaveBeenCalledWith({ directory: true, title: 'Тека з «Відьмаком 3»' })
    expect(chosen.calls).toEqual([['set_game_dir', { path: 'C:\\GOG Games\\W3' }]])

    const cancelled = stubShell({ picked: null })
    await expect(cancelled.api.pickGameDir()).resolves.toBeNull()
    expect(cancelled.calls).toEqual([])
  })

  it('loads the picker, the updater and the restart only when first needed, once', async () => {
    const { api, shell } = stubShell()
    await api.getState()
    expect([shell.loadDialog, shell.loadUpdater, shell.loadProcess].map((f) => f.mock.calls.length)).toEqual([0, 0, 0])
    await api.pickGameDir()
    await api.pickGameDir()
    expect(shell.loadDialog).toHaveBeenCalledTimes(1)
  })

  it('hands an event handler the payload alone and answers the unregistering function', async () => {
    const { api, shell } = stubShell()
    const handler = vi.fn()
    await expect(api.on('relay', handler)).resolves.toBe('unlisten')
    const [event, shellHandler] = shell.listen.mock.calls[0]
    shellHandler({ event: 'relay', id: 7, payload: { queue: 3 } })
    expect(event).toBe('relay')
    expect(handler).toHaveBeenCalledWith({ queue: 3 })
  })

  it('minimises and closes the current window', async () => {
    const { api, shell } = stubShell()
    await api.minimize()
    await api.close()
    expect(shell.appWindow.minimize).toHaveBeenCalledTimes(1)
    expect(shell.appWindow.close).toHaveBeenCalledTimes(1)
  })
})

describe('launcher update', () => {
  const offer = (events) => ({
    version: '0.3.3',
    downloadAndInstall: vi.fn(async (onEvent) => events.forEach(onEvent)),
  })

  it('answers null when the launcher is current', async () => {
    await expect(stubShell().api.launcherUpdate()).resolves.toBeNull()
  })

  it.each([
    [
      'whole percentages of the running byte count',
      [{ event: 'Started', data: { contentLength: 1000 } }, ...[333, 333, 334].map((n) => ({ event: 'Progress', data: { chunkLength: n } })), { event: 'Finished' }],
      [33, 67, 100],
    ],
    [
      'no percentages without a length',
      [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 500 } }, { event: 'Finished' }],
      [],
    ],
    [
      'never above 100 when more arrives than announced',
      [{ event: 'Started', data: { contentLength: 100 } }, { event: 'Progress', data: { chunkLength: 150 } }],
      [100],
    ],
  ])('reports %s, then restarts', async (_, events, percentages) => {
    const update = offer(events)
    const { api, shell } = stubShell({ update })
    const found = await api.launcherUpdate()
    expect(found.version).toBe('0.3.3')
    const seen = []
    await found.install((p) => seen.push(p))
    expect(seen).toEqual(percentages)
    expect(shell.process.relaunch).toHaveBeenCalledTimes(1)
  })

  it('does not restart after a failed download, and rejects with its failure', async () => {
    const update = { version: '0.3.3', downloadAndInstall: vi.fn(async () => Promise.reject(new Error('signature'))) }
    const { api, shell } = stubShell({ update })
    await expect((await api.launcherUpdate()).install(() => {})).rejects.toThrow('signature')
    expect(shell.process.relaunch).not.toHaveBeenCalled()
  })
})
