import assert from 'node:assert/strict'
import { afterEach, beforeEach, describe, it } from 'node:test'
import { INVOKE_KEY as KEY, ok, openInLauncher, pageAndBrowser, refused } from './harness.js'

// The built page inside a stand-in for the launcher, its command channel
// answered by the harness.
const STATE = {
  version: '0.3.2',
  settings: { game_dir: null, key_like: 'IK_Equals', key_dislike: 'IK_Minus', hints: true, pad: true, voting: true, autostart: true, tray: true, stats: true, auto_update: true },
  game: { dir: null, store: 'unknown', status: 'missing', message: null },
  game_confirmed: true,
  game_options: [],
  components: [],
  user: null,
  relay: null,
  bg: { state: 'idle', version: null, error: null },
  channel: 'beta',
}

const env = pageAndBrowser()
let page
let calls
let answers

beforeEach(async () => {
  calls = []
  answers = {
    get_state: ok(STATE),
    'plugin:window|minimize': ok(null),
    'plugin:window|start_dragging': ok(null),
    'plugin:window|internal_toggle_maximize': ok(null),
    'plugin:event|listen': ok(5),
  }
  await page?.close()
  ;({ page } = await openInLauncher(env, answers, { calls }))
  // The page's own start-up calls may come at any time after this: each test
  // picks out the calls it made by their names.
  await page.locator('.main').waitFor()
})

// A test may end with the page's own calls still on their way.
afterEach(() => page.unrouteAll({ behavior: 'ignoreErrors' }))

// Waits until `done()` holds, for at most 30 s.
async function waitFor(done) {
  for (let i = 0; i < 600 && !done(); i++) await new Promise((resolve) => setTimeout(resolve, 50))
}

const call = (cmd, args) =>
  page.evaluate(
    ([c, a]) => window.__ZV_INTERNALS__.invoke(c, a).then((value) => ({ value }), (error) => ({ error })),
    [cmd, args],
  )

describe('the page inside the launcher', () => {
  it('takes the shell, not the demo, and loads its state through the command channel', async () => {
    await page.locator('.ver', { hasText: 'лаунчер 0.3.2' }).waitFor()
    assert.equal(await page.locator('.ver').textContent(), 'лаунчер 0.3.2')
    const [state] = calls.filter((c) => c.cmd === 'get_state')
    assert.equal(state.method, 'POST')
    assert.equal(state.body, '{}')
    assert.equal(state.headers['content-type'], 'application/json')
    assert.equal(state.headers['zv-invoke-key'], KEY)
    assert.equal(state.headers.origin, env.server.origin)
    const ids = [state.headers['zv-callback'], state.headers['zv-error']].map(Number)
    assert.ok(ids.every((id) => Number.isInteger(id) && id >= 0 && id < 2 ** 32), `callback ids: ${ids}`)
    assert.notEqual(ids[0], ids[1])
  })

  it('keeps the invoke key out of every global of the page', async () => {
    const leaked = await page.evaluate((key) => {
      const seen = new Set()
      const holds = (value, depth) => {
        if (value === key) return true
        if (!value || typeof value !== 'object' || depth > 3 || seen.has(value)) return false
        seen.add(value)
        return Object.getOwnPropertyNames(value).some((name) => {
          try {
            return holds(value[name], depth + 1)
          } catch {
            return false
          }
        })
      }
      return Object.getOwnPropertyNames(window).filter((name) => {
        try {
          return holds(window[name], 0)
        } catch {
          return false
        }
      })
    }, KEY)
    assert.deepEqual(leaked, [])
  })

  it('rejects with the failure text and resolves with a plain-text answer', async () => {
    answers['fix_shortcuts'] = ok('Ярлик гри на робочому столі вже запускає її з -debugscripts.')
    answers['plugin:window|hide'] = refused('Command plugin:window|hide not allowed by ACL')
    assert.deepEqual(await call('plugin:window|hide', { label: 'main' }), {
      error: 'Command plugin:window|hide not allowed by ACL',
    })
    assert.deepEqual(await call('fix_shortcuts'), { value: 'Ярлик гри на робочому столі вже запускає її з -debugscripts.' })
    assert.deepEqual(await call('set_component', { id: 'video', on: false }), { error: 'Command set_component not found' })
    assert.equal(calls.filter((c) => c.cmd === 'set_component').at(-1).body, '{"id":"video","on":false}')
  })

  it('delivers events to the listener it registered', async () => {
    const delivered = await page.evaluate(async () => {
      const internals = window.__ZV_INTERNALS__
      const got = []
      const handler = internals.transformCallback((record) => got.push(record))
      const id = await internals.invoke('plugin:event|listen', { event: 'toast', target: { kind: 'Any' }, handler })
      internals.runCallback(handler, { event: 'toast', id, payload: 'Привіт' })
      internals.runCallback(handler, { event: 'toast', id, payload: 'ще раз' })
      return got
    })
    assert.deepEqual(
      delivered.map((r) => [r.id, r.payload]),
      [
        [5, 'Привіт'],
        [5, 'ще раз'],
      ],
    )
  })

  it('moves the window from the title bar, never from its buttons', async () => {
    await page.locator('.ver', { hasText: '0.3.2' }).waitFor()
    const windowCalls = () => calls.filter((c) => c.cmd.startsWith('plugin:window|')).map((c) => [c.cmd, c.body])
    await page.locator('.titlebar .name').click()
    await page.locator('.titlebar .ver').dblclick()
    await page.locator('.titlebar [aria-label="Згорнути"]').click()
    await waitFor(() => windowCalls().length >= 4)
    assert.deepEqual(windowCalls(), [
      ['plugin:window|start_dragging', '{"label":"main"}'],
      ['plugin:window|start_dragging', '{"label":"main"}'],
      ['plugin:window|internal_toggle_maximize', '{"label":"main"}'],
      ['plugin:window|minimize', '{"label":"main"}'],
    ])
  })

  it('drags only as the drag-region attribute says', async () => {
    await page.locator('.ver', { hasText: '0.3.2' }).waitFor()
    await page.evaluate(() => {
      const area = document.createElement('div')
      area.id = 'area'
      area.style.cssText = 'position:fixed;inset:100px auto auto 100px;width:300px;z-index:99'
      area.innerHTML = `
        <div id="flat" data-zv-drag-region=""><span id="flat-child">x</span> flat</div>
        <div id="deep" data-zv-drag-region="deep"><span id="deep-child">x</span><button id="deep-button">b</button>
          <span id="deep-off" data-zv-drag-region="false">no</span><span id="deep-tab" tabindex="0">t</span></div>
        <div id="yes" data-zv-drag-region="true">yes</div>`
      document.body.append(area)
    })
    // element, press position in it, whether the window moves
    const edge = { x: 2, y: 2 }
    const right = { x: 250, y: 5 }
    const cases = [
      ['#flat', right, true],
      ['#flat-child', edge, false],
      ['#deep-child', edge, true],
      ['#deep-button', edge, false],
      ['#deep-off', edge, false],
      ['#deep-tab', edge, false],
      ['#yes', right, true],
    ]
    const drags = () => calls.filter((c) => c.cmd === 'plugin:window|start_dragging').length
    for (const [selector, position, moves] of cases) {
      const before = drags()
      await page.locator(selector).click({ position })
      await call('get_state')
      await waitFor(() => !moves || drags() > before)
      assert.equal(drags() - before, moves ? 1 : 0, `a press on ${selector}`)
    }
  })

  it('turns to the host message channel for good once a POST fails, losing no call', async () => {
    await page.evaluate(() => {
      window.hostMessages = []
      window.chrome.webview = { postMessage: (text) => window.hostMessages.push(JSON.parse(text)) }
    })
    await page.unrouteAll({ behavior: 'wait' })
    await page.route('http://ipc.localhost/**', (route) => route.abort('blockedbyclient'))
    const answered = await page.evaluate(async () => {
      const first = window.__ZV_INTERNALS__.invoke('components')
      const second = window.__ZV_INTERNALS__.invoke('get_relay')
      // The two failed POSTs may settle in either order.
      const sent = (cmd) => window.hostMessages.find((m) => m.cmd === cmd)
      while (!sent('components') || !sent('get_relay')) await new Promise((r) => setTimeout(r, 10))
      window.__ZV_INTERNALS__.runCallback(sent('components').callback, ['voice'])
      window.__ZV_INTERNALS__.runCallback(sent('get_relay').error, 'Щось зламалося')
      return [await first, await second.catch((e) => `failed: ${e}`)]
    })
    assert.deepEqual(answered, [['voice'], 'failed: Щось зламалося'])
    const messages = await page.evaluate(() => window.hostMessages)
    assert.deepEqual(
      messages
        .filter((m) => m.cmd === 'components' || m.cmd === 'get_relay')
        .map((m) => [m.cmd, m.payload, m.invokeKey, typeof m.callback, typeof m.error])
        .sort(([a], [b]) => a.localeCompare(b)),
      [
        ['components', {}, KEY, 'number', 'number'],
        ['get_relay', {}, KEY, 'number', 'number'],
      ],
    )
  })
})
