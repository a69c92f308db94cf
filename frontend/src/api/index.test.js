import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { NO_LAUNCHER, chooseApi, isLauncherOrigin } from './index.js'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

const page = (href, globals = {}) => ({ location: new URL(href), ...globals })
const choices = () => ({
  shell: vi.fn(() => new Promise(() => {})),
  demo: vi.fn((params) => ({ mock: true, params: params.toString() })),
})

describe('choosing the API object', () => {
  it.each([
    ['http://zornivel.localhost/index.html', true],
    ['zornivel://localhost/index.html', true],
    ['https://zornivel.localhost/', false],
    ['http://localhost:1420/', false],
    ['http://127.0.0.1:8080/', false],
    ['file:///C:/dist/index.html', false],
    ['http://localhost.example.com/', false],
  ])('%s is the launcher origin: %s', (href, expected) => {
    expect(isLauncherOrigin(new URL(href))).toBe(expected)
  })

  it.each([['__ZV_INTERNALS__'], ['__ZV__']])('takes the shell when the page carries %s', async (global) => {
    const { shell, demo } = choices()
    const client = { mock: false }
    shell.mockResolvedValue(client)
    await expect(chooseApi(page('http://127.0.0.1:5000/', { [global]: {} }), { shell, demo })).resolves.toBe(client)
    expect(demo).not.toHaveBeenCalled()
  })

  it('takes the demo elsewhere, with the address parameters', async () => {
    const { shell, demo } = choices()
    const api = await chooseApi(page('http://localhost:1420/?state=off&user=0'), { shell, demo })
    expect(api).toEqual({ mock: true, params: 'state=off&user=0' })
    expect(shell).not.toHaveBeenCalled()
  })

  it('never falls back to the demo on the launcher origin: a missing bridge fails with a text', async () => {
    const { shell, demo } = choices()
    const chosen = chooseApi(page('http://zornivel.localhost/'), { shell, demo, bridgeWaitMs: 5000 })
    const settled = vi.fn()
    chosen.catch(settled)
    await vi.advanceTimersByTimeAsync(4999)
    expect(settled).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    await expect(chosen).rejects.toThrow(NO_LAUNCHER)
    expect(demo).not.toHaveBeenCalled()
  })

  it('runs every method against the demo when outside the launcher', async () => {
    const api = await chooseApi(page('http://localhost:1420/'))
    expect(api.mock).toBe(true)
    const methods = Object.keys(api).filter((key) => typeof api[key] === 'function')
    expect(methods).toHaveLength(29)
    const state = await api.getState()
    expect(state.version).toBe('0.1.6')
  })
})
