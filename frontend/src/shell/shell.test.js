import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { Channel, invoke } from './core.js'
import { open } from './dialog.js'
import { listen } from './event.js'
import { relaunch } from './process.js'
import { check } from './updater.js'
import { getCurrentWindow } from './window.js'

// A stand-in for the bridge script: records calls, keeps callbacks by number.
function fakeBridge(answers = {}) {
  const callbacks = new Map()
  let next = 100
  const calls = []
  const bridge = {
    answers,
    calls,
    callbacks,
    invoke: vi.fn(async (cmd, args) => {
      calls.push([cmd, JSON.parse(JSON.stringify(args))])
      return typeof answers[cmd] === 'function' ? answers[cmd](args) : (answers[cmd] ?? null)
    }),
    transformCallback: (fn) => {
      callbacks.set(next, fn)
      return next++
    },
    unregisterCallback: (id) => callbacks.delete(id),
    run: (id, data) => callbacks.get(id)?.(data),
    metadata: { currentWindow: { label: 'main' } },
  }
  return bridge
}

let bridge
beforeEach(() => {
  bridge = fakeBridge({ 'plugin:event|listen': 7 })
  globalThis.__ZV_INTERNALS__ = bridge
})
afterEach(() => delete globalThis.__ZV_INTERNALS__)

describe("the shell's page modules", () => {
  it('send an empty argument object when a call has none', async () => {
    await invoke('get_state')
    await relaunch()
    expect(bridge.calls).toEqual([
      ['get_state', {}],
      ['plugin:process|restart', {}],
    ])
  })

  it('listen with a callback number and stop listening by the listener number', async () => {
    const seen = []
    const stop = await listen('relay', (record) => seen.push(record))
    const [[cmd, args]] = bridge.calls
    expect([cmd, args.event, args.target]).toEqual(['plugin:event|listen', 'relay', { kind: 'Any' }])
    bridge.run(args.handler, { event: 'relay', id: 7, payload: { queue: 1 } })
    bridge.run(args.handler, { event: 'relay', id: 7, payload: { queue: 2 } })
    expect(seen.map((r) => r.payload.queue)).toEqual([1, 2])
    await stop()
    expect(bridge.calls.at(-1)).toEqual(['plugin:event|unlisten', { event: 'relay', eventId: 7 }])
    expect(bridge.callbacks.has(args.handler)).toBe(false)
  })

  it.each([
    ['minimize', 'plugin:window|minimize'],
    ['close', 'plugin:window|close'],
    ['startDragging', 'plugin:window|start_dragging'],
    ['toggleMaximize', 'plugin:window|internal_toggle_maximize'],
  ])('window.%s calls %s on the window "main"', async (method, cmd) => {
    await getCurrentWindow()[method]()
    expect(bridge.calls).toEqual([[cmd, { label: 'main' }]])
  })

  it('open the folder picker with its options', async () => {
    bridge.answers['plugin:dialog|open'] = 'D:\\Games'
    await expect(open({ directory: true, title: 'T' })).resolves.toBe('D:\\Games')
    expect(bridge.calls).toEqual([['plugin:dialog|open', { options: { directory: true, title: 'T' } }]])
  })

  it('check for an update and download it through a channel', async () => {
    await expect(check()).resolves.toBeNull()
    expect(bridge.calls).toEqual([['plugin:updater|check', {}]])
    bridge.answers['plugin:updater|check'] = { rid: 42, currentVersion: '0.3.2', version: '0.3.3', date: null, body: '', rawJson: {} }
    const update = await check()
    expect([update.rid, update.version, update.currentVersion]).toEqual([42, '0.3.3', '0.3.2'])
    const events = []
    await update.downloadAndInstall((e) => events.push(e))
    const [cmd, args] = bridge.calls.at(-1)
    expect(cmd).toBe('plugin:updater|download_and_install')
    expect(args.rid).toBe(42)
    const id = Number(args.onEvent.replace('__CHANNEL__:', ''))
    bridge.run(id, { index: 0, message: { event: 'Started', data: { contentLength: 9 } } })
    expect(events).toHaveLength(1)
  })
})

describe('Channel', () => {
  it('delivers messages in number order and drops itself after the end', () => {
    const seen = []
    const channel = new Channel((m) => seen.push(m))
    expect(JSON.stringify({ onEvent: channel })).toBe(`{"onEvent":"__CHANNEL__:${channel.id}"}`)
    bridge.run(channel.id, { index: 2, message: 'c' })
    bridge.run(channel.id, { index: 0, message: 'a' })
    expect(seen).toEqual(['a'])
    bridge.run(channel.id, { index: 3, end: true })
    bridge.run(channel.id, { index: 1, message: 'b' })
    expect(seen).toEqual(['a', 'b', 'c'])
    expect(bridge.callbacks.has(channel.id)).toBe(false)
  })
})

describe('waiting for the bridge', () => {
  it('holds calls made before the bridge is there and sends them once it is', async () => {
    vi.resetModules()
    vi.useFakeTimers()
    delete globalThis.__ZV_INTERNALS__
    const core = await import('./core.js')
    const answer = core.invoke('get_state')
    await vi.advanceTimersByTimeAsync(120)
    const late = fakeBridge({ get_state: { version: '0.3.2' } })
    globalThis.__ZV_INTERNALS__ = late
    await vi.advanceTimersByTimeAsync(50)
    await expect(answer).resolves.toEqual({ version: '0.3.2' })
    vi.useRealTimers()
  })
})
