// A real browser for the page's tests: Debian's Chromium driven by
// playwright-core, a fresh profile in a temporary folder, the built page served
// from a loopback server, and every request to any other address refused.
import { createReadStream, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import { extname, join, normalize, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, before } from 'node:test'
import { chromium } from 'playwright-core'

const here = fileURLToPath(new URL('.', import.meta.url))
export const DIST = resolve(here, '../../dist')
export const ARTIFACTS = resolve(process.env.ZV_ARTIFACTS || resolve(here, '../../../build/artifacts'))

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
}

// Serves `root` on 127.0.0.1; an unknown path gets the page, as in the launcher.
export async function serveDist(root = DIST) {
  if (!existsSync(join(root, 'index.html'))) throw new Error(`no built page in ${root}: run npm run build`)
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname)
    let file = normalize(join(root, path))
    if (!file.startsWith(root) || !existsSync(file) || statSync(file).isDirectory()) file = join(root, 'index.html')
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' })
    createReadStream(file).pipe(res)
  })
  await new Promise((done) => server.listen(0, '127.0.0.1', done))
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((done) => server.close(done)) }
}

const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  // The browser's own services (autofill, accounts) never look a host up.
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost',
]

const isLoopback = (url) => {
  const { protocol, hostname } = new URL(url)
  if (protocol === 'data:' || protocol === 'blob:' || protocol === 'about:') return true
  return hostname === '127.0.0.1' || hostname === 'localhost' || hostname === '[::1]'
}

// Opens the browser; `blocked` collects every refused address.
export async function openBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'zv-chromium-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: FLAGS,
    viewport: { width: 1100, height: 760 },
  })
  const blocked = []
  await context.route('**/*', (route) => {
    const url = route.request().url()
    if (isLoopback(url)) return route.fallback()
    blocked.push(url)
    return route.abort('blockedbyclient')
  })
  return {
    context,
    blocked,
    close: async () => {
      await context.close()
      rmSync(profile, { recursive: true, force: true })
    },
  }
}

export function artifactPath(name) {
  mkdirSync(ARTIFACTS, { recursive: true })
  return join(ARTIFACTS, name)
}

// Waits until the page's fonts are in and every animation or transition that
// ends has ended (the page's endless ones go on), and a frame more for what
// observes the layout: the screen as a screenshot or a measurement should see it.
export function screenSettled(page) {
  return page.evaluate(async () => {
    await document.fonts.ready
    const ending = document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
    await Promise.all(ending.map((a) => a.finished.catch(() => {})))
    await new Promise((frame) => requestAnimationFrame(() => requestAnimationFrame(frame)))
  })
}

// A new tab on the built page's demo back end with the scenario `query`, once
// its main area shows and its fonts are in.
export async function openDemo(env, query, viewport) {
  const page = await env.browser.context.newPage()
  if (viewport) await page.setViewportSize(viewport)
  await page.goto(`${env.server.origin}/${query}`)
  await page.locator('.main').waitFor()
  await page.evaluate(() => document.fonts.ready)
  return page
}

// For a test file: the built page served and a browser open for all its tests.
export function pageAndBrowser() {
  const env = {}
  before(async () => {
    env.server = await serveDist()
    env.browser = await openBrowser()
  })
  after(async () => {
    await env.browser?.close()
    await env.server?.close()
  })
  return env
}

// The built page inside a stand-in for the launcher: the bridge script placed
// into the page as the launcher does, and the command channel answered here
// from `answers` (a command's name to ok(body) or refused(text), or a promise
// of one to hold the answer back; a test may change them at any time). Every
// call is recorded in `calls`.
export const INVOKE_KEY = 'rE(9wQ#k2vZ!uP0x.L1a'
const bridgeScript = readFileSync(resolve(here, '../../src/shell/bridge.js'), 'utf8')
  .replace('__ZV_INVOKE_KEY__', INVOKE_KEY)
  .replace('__ZV_IPC_CHANNEL__', 'http://ipc.localhost')

export const ok = (body) => ({ ok: true, body })
export const refused = (text) => ({ ok: false, body: text })

export async function openInLauncher(env, answers, { calls = [], viewport } = {}) {
  const page = await env.browser.context.newPage()
  if (viewport) await page.setViewportSize(viewport)
  await page.addInitScript(bridgeScript)
  await page.route('http://ipc.localhost/**', async (route) => {
    const request = route.request()
    const cors = {
      'Access-Control-Allow-Origin': env.server.origin,
      'Access-Control-Allow-Headers': 'Content-Type, Zv-Callback, Zv-Error, Zv-Invoke-Key',
      'Access-Control-Expose-Headers': 'Zv-Ipc-Response',
    }
    if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: cors })
    const cmd = decodeURIComponent(new URL(request.url()).pathname.slice(1))
    const headers = await request.allHeaders()
    calls.push({ cmd, method: request.method(), headers, body: request.postData() })
    const answer = (await answers[cmd]) ?? refused(`Command ${cmd} not found`)
    const json = answer.ok && typeof answer.body !== 'string'
    return route.fulfill({
      status: 200,
      headers: { ...cors, 'Zv-Ipc-Response': answer.ok ? 'ok' : 'error' },
      contentType: json ? 'application/json' : 'text/plain',
      body: json ? JSON.stringify(answer.body) : answer.body,
    })
  })
  await page.goto(env.server.origin)
  return { page, calls }
}

// Sends a back-end event to the listeners the page registered for it.
export async function emitEvent(page, calls, event, payload) {
  const handlers = calls
    .filter((c) => c.cmd === 'plugin:event|listen')
    .map((c) => JSON.parse(c.body))
    .filter((args) => args.event === event)
    .map((args) => args.handler)
  await page.evaluate(
    ([name, ids, data]) => ids.forEach((id) => window.__ZV_INTERNALS__.runCallback(id, { event: name, id: 5, payload: data })),
    [event, handlers, payload],
  )
}

// The built page as the headless launcher's bridge (tests/host/bridge.h) serves
// it, its command channel carried to the real back end: commands to
// `POST /invoke/<command>`, the bridge's event stream to the listeners the page
// registered, the window's close button to `POST /close`, and the folder dialog
// answered with `pickFolder()` (the player's choice). Every call the page makes
// is recorded in `calls` as { cmd, done, ok }, done once it is answered, and
// every event its listeners took in `received` as { event, payload }.
export async function openOnBridge(browser, bridge, { pickFolder = () => null, calls = [], received = [] } = {}) {
  const page = await browser.context.newPage()
  // What went wrong while the page loaded is told as it happens: a page that
  // never comes up leaves nothing else to tell why.
  page.on('pageerror', (error) => console.error(`page error: ${error.message}`))
  page.on('requestfailed', (request) =>
    console.error(`page request failed: ${request.url()}: ${request.failure()?.errorText}`),
  )
  page.on('console', (message) => {
    if (['error', 'warning'].includes(message.type())) console.error(`page console: ${message.text()}`)
  })
  const listeners = new Map() // listener number -> { event, handler }
  let nextListener = 1
  const shell = {
    'plugin:event|listen': ({ event, handler }) => {
      listeners.set(nextListener, { event, handler })
      return nextListener++
    },
    'plugin:event|unlisten': ({ eventId }) => {
      listeners.delete(eventId)
      return null
    },
    'plugin:dialog|open': () => pickFolder(),
    'plugin:window|close': async () => {
      await fetch(`${bridge}/close`, { method: 'POST' })
      return null
    },
  }
  await page.addInitScript(bridgeScript)
  await page.route('http://ipc.localhost/**', async (route) => {
    const request = route.request()
    const cors = {
      'Access-Control-Allow-Origin': bridge,
      'Access-Control-Allow-Headers': 'Content-Type, Zv-Callback, Zv-Error, Zv-Invoke-Key',
      'Access-Control-Expose-Headers': 'Zv-Ipc-Response',
    }
    if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: cors })
    const cmd = decodeURIComponent(new URL(request.url()).pathname.slice(1))
    const call = { cmd, done: false, ok: false }
    calls.push(call)
    const answer = async (ok, body) => {
      await route.fulfill({
        status: 200,
        headers: { ...cors, 'Zv-Ipc-Response': ok ? 'ok' : 'error' },
        contentType: 'application/json',
        body,
      })
      Object.assign(call, { done: true, ok })
    }
    if (cmd.startsWith('plugin:')) {
      const handle = shell[cmd] ?? (() => null)
      return answer(true, JSON.stringify((await handle(JSON.parse(request.postData() || '{}'))) ?? null))
    }
    let reply
    try {
      reply = await fetch(`${bridge}/invoke/${encodeURIComponent(cmd)}`, {
        method: 'POST',
        headers: { 'Content-Type': request.headers()['content-type'] ?? 'application/json' },
        body: request.postDataBuffer() ?? '{}',
      })
    } catch {
      return route.abort('connectionrefused') // the launcher has ended
    }
    return answer(reply.status === 200, await reply.text())
  })
  const events = streamEvents(bridge, (name, payload) => {
    const ids = [...listeners].filter(([, l]) => l.event === name).map(([id, l]) => [id, l.handler])
    if (!ids.length) return
    page
      .evaluate(
        ([event, targets, data]) =>
          targets.forEach(([id, handler]) => window.__ZV_INTERNALS__.runCallback(handler, { event, id, payload: data })),
        [name, ids, payload],
      )
      .then(() => received.push({ event: name, payload }))
      .catch(() => {}) // the page is closing
  })
  await loadOnBridge(page, bridge)
  return { page, calls, received, stopEvents: events.stop }
}

// Loads the bridge's page. A page that came up without the bridge script or
// without one of its own files is not the page the launcher shows, and would
// leave the test waiting on a page that never calls: it is loaded once more,
// and the log says why.
async function loadOnBridge(page, bridge) {
  const failed = []
  const ownFailure = (request) => {
    if (request.url().startsWith(bridge)) failed.push(request.url())
  }
  page.on('requestfailed', ownFailure)
  for (let attempt = 1; ; attempt += 1) {
    failed.length = 0
    await page.goto(bridge)
    const bridged = await page.evaluate(() => Boolean(window.__ZV_INTERNALS__))
    if ((bridged && !failed.length) || attempt === 2) break
    console.error(`the page came up ${bridged ? `without ${failed.join(', ')}` : 'without the bridge script'}: loading it again`)
  }
  page.off('requestfailed', ownFailure)
}

// Reads the bridge's server-sent events, calling `deliver(name, payload)` for each.
function streamEvents(bridge, deliver) {
  const stop = new AbortController()
  ;(async () => {
    const response = await fetch(`${bridge}/events`, { signal: stop.signal })
    const decoder = new TextDecoder()
    let text = ''
    for await (const chunk of response.body) {
      text += decoder.decode(chunk, { stream: true })
      for (let end; (end = text.indexOf('\n\n')) >= 0; ) {
        const frame = text.slice(0, end)
        text = text.slice(end + 2)
        const name = /^event: (.*)$/m.exec(frame)?.[1]
        const data = /^data: (.*)$/m.exec(frame)?.[1]
        if (name && data !== undefined) deliver(name, JSON.parse(data))
      }
    }
  })().catch(() => {}) // stopped, or the launcher has ended
  return { stop: () => stop.abort() }
}
