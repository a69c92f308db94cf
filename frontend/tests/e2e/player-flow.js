// The player's way through the launcher, in the built page on the real back
// end: tests/host/player_flow_test.cc starts the headless launcher against a
// test release server and a fake site and runs this script once per start.
//   ZV_BRIDGE      the bridge's address
//   ZV_PHASE       "first": first start to quit; "again": the start after it
//   ZV_GAME_DIR    the folder the player picks in the folder dialog
//   ZV_SCRIPT_LOG  the game's script log, where the game writes the votes
// Prints the time of each step; a failed step leaves a screenshot and ends
// the script with code 1.
import assert from 'node:assert/strict'
import { appendFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { artifactPath, openBrowser, openOnBridge } from '../browser/harness.js'
import { pluralForm, progressPercent } from '../../src/format.js'

const { ZV_BRIDGE: bridge, ZV_PHASE: phase, ZV_GAME_DIR: gameDir, ZV_SCRIPT_LOG: scriptLog } = process.env
// A guard against a step that hangs: at load 85 on 8 cores the channel switch
// took more than 60 s.
const STEP_MS = 180_000
// The longest wait for one state within a step, as Playwright's own waits.
const WAIT_MS = 30_000

let page
let finished = 0

async function step(name, body) {
  const started = performance.now()
  await Promise.race([
    body(),
    new Promise((_, reject) => setTimeout(() => reject(new Error(`no end after ${STEP_MS} ms`)), STEP_MS).unref()),
  ])
  console.log(`player flow (${phase}): ${name}: ${Math.round(performance.now() - started)} ms`)
  finished += 1
}

async function shot(name) {
  await page.evaluate(() => document.fonts.ready)
  await page.screenshot({ path: artifactPath(`player-${phase}-${name}.png`) })
}

const card = () => page.locator('.card.mod')
const toast = (text) => page.locator('.toast', { hasText: text }).last()
const statusLine = () => page.locator('.strip .status .text-line')
const componentRow = (name) => card().locator('.list li', { hasText: name })
const VIDEO = 'Озвучка відеороликів'

// The dialog about starting the game with -debugscripts from a folder of no
// store: the player starts it through "Грати".
async function startThroughPlay() {
  const answer = page.getByRole('button', { name: 'Запускаю через «Грати»' })
  await answer.waitFor({ timeout: WAIT_MS })
  await answer.click()
  await answer.waitFor({ state: 'detached' })
}

const calls = []
const received = []
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// Runs `act` and waits until the page's next call of `cmd` has been answered; answers that call.
async function answered(cmd, act, limit = STEP_MS) {
  const before = calls.filter((c) => c.cmd === cmd).length
  await act()
  for (const until = Date.now() + limit; Date.now() < until; await sleep(20)) {
    const call = calls.filter((c) => c.cmd === cmd)[before]
    if (call?.done) return call
  }
  throw new Error(`no answer to ${cmd}`)
}

// The install-progress events the page received since event `from`.
const progressSince = (from) =>
  received.slice(from).flatMap(({ event, payload }) => (event === 'install-progress' ? [payload] : []))

// The installation `act` starts, to its end; the values the progress bar took,
// from the install-progress events the page received, up to the game's
// configuration and the end, which show no bar.
async function installation(act, { shoot = false } = {}) {
  const from = received.length
  let ended = false
  const applying = answered('apply_components', act).finally(() => (ended = true))
  const bar = () =>
    progressSince(from)
      .filter((p) => p.phase !== 'configure' && p.phase !== 'done')
      .map(progressPercent)
  if (shoot) {
    await until(() => ended || bar().some((value) => value > 0 && value < 100), STEP_MS)
    if (!ended) await shot('install-progress')
  }
  const call = await applying
  assert.ok(call.ok, 'the installation failed')
  // The events come on a stream of their own, so the last may follow the answer.
  await until(() => progressSince(from).some((p) => p.phase === 'done'), STEP_MS)
  await toast('Готово. Можна грати!').waitFor()
  await card().locator('.progress').waitFor({ state: 'detached' })
  return bar()
}
const press = (name) => () => card().getByRole('button', { name }).click()

// The window, tray and opener calls the launcher made.
const operations = () => fetch(`${bridge}/operations`).then((answer) => answer.json())

// Waits for `done()` to hold, for at most `limit` ms.
async function until(done, limit) {
  for (const end = Date.now() + limit; !(await done()); await sleep(50)) {
    if (Date.now() > end) throw new Error(`still not so after ${limit} ms: ${done}`)
  }
}

const statuses = () => card().locator('.list .status').allTextContents()

// Waits up to WAIT_MS for what `read` answers to be `expected`, the page's view
// following the answer it got.
async function settles(read, expected) {
  for (const until = Date.now() + WAIT_MS; Date.now() < until; await sleep(50)) {
    try {
      assert.deepEqual(await read(), expected)
      return
    } catch {
      // not yet
    }
  }
  assert.deepEqual(await read(), expected)
}

// A clean file check, its count of files told with the word's plural form.
function assertAllWhole(text) {
  const count = Number(/^Усі (\d+) /.exec(text)?.[1])
  assert.equal(text, `Усі ${count} ${pluralForm(count, 'файл', 'файли', 'файлів')} на місці й цілі.`)
}

async function verify() {
  const call = await answered('verify_mod', press('Перевірити файли'))
  assert.ok(call.ok, 'the verification failed')
  const result = card().locator('p.verify')
  await result.waitFor()
  return result.textContent()
}

// Calls the page's own programming interface, as a view would.
function invoke(cmd, args) {
  return page.evaluate(([c, a]) => window.__ZV_INTERNALS__.invoke(c, a), [cmd, args])
}

async function reload() {
  await page.reload()
  await card().locator('.list li').first().waitFor()
}

async function firstStart() {
  await step('first start, no folder found', async () => {
    await page.locator('.confirm h2', { hasText: 'Де лежить гра?' }).waitFor()
    await shot('first-start')
    await page.getByRole('button', { name: 'Вибрати теку гри…' }).click()
    await card().locator('h2', { hasText: 'Мод не встановлено' }).waitFor()
    assert.equal(await card().locator('.state .path').textContent(), gameDir)
    await shot('picked')
  })

  await step('install both components', async () => {
    const bar = await installation(press(/^Встановити 1\.0/), { shoot: true })
    const shown = `${bar.map(Math.round).join(' ')} %`
    const moves = bar.filter((value, i) => i > 0 && value !== bar[i - 1]).length
    assert.ok(moves >= 2 && bar.at(-1) === 100, `the bar moved ${moves} times and ended at ${bar.at(-1)} %: ${shown}`)
    console.log(`player flow (${phase}): the bar moved ${moves} times: ${shown}`)
    await startThroughPlay()
    await card().locator('h2', { hasText: 'Встановлено 1.0' }).waitFor()
    await settles(statuses, ['1.0 бета', '1.0 бета'])
    await shot('installed')
  })

  await step('play', async () => {
    const played = await answered('play', press('Грати'))
    assert.ok(played.ok, 'the game did not start')
    await toast('Запускаю гру… Лаунчер лишиться в треї').waitFor()
    await shot('playing')
    // Once the game is up, the launcher steps aside into the tray.
    await until(async () => (await operations()).includes('hide_window'), WAIT_MS)
  })

  await step('votes in the game reach the site', async () => {
    mkdirSync(dirname(scriptLog), { recursive: true })
    appendFileSync(scriptLog, 'Script log\n[zornivel] VOTE 0x1A +1 v1.0\n[zornivel] LINE 0x1A\n')
    await statusLine().filter({ hasText: 'останній голос надіслано' }).waitFor({ timeout: WAIT_MS })
    // The game over, the player opens the window from the tray.
    const before = (await operations()).length
    await fetch(`${bridge}/tray-click`, { method: 'POST' })
    await until(async () => (await operations()).slice(before).includes('show_window'), WAIT_MS)
    await shot('voted')
  })

  await step('sign in with a code', async () => {
    await page.getByRole('button', { name: 'або ввести код' }).click()
    await page.locator('.code-form input').fill('abcd-1234')
    await page.locator('.code-form').getByRole('button', { name: 'Увійти' }).click()
    await page.locator('.who-name', { hasText: 'Олена' }).waitFor()
    await toast('Привіт, Олена!').waitFor()
    await settles(() => page.locator('.tile.up b').textContent(), '1')
    await shot('signed-in')
  })

  await step('verify the files, a damaged one found', async () => {
    assertAllWhole(await verify())
    const clip = join(gameDir, 'mods/modZornivelVideo/content/intro.usm')
    const bytes = readFileSync(clip)
    bytes[1000] ^= 1
    writeFileSync(clip, bytes)
    assert.equal(
      await verify(),
      `Пошкоджено або бракує: ${VIDEO}: content/intro.usm. Вимкни цю частину, застосуй і увімкни знову.`,
    )
    await shot('damaged')
  })

  await step('disable and enable a component', async () => {
    await answered('set_component', () => componentRow(VIDEO).locator('.track').click())
    await settles(() => componentRow(VIDEO).locator('.status').textContent(), 'буде вимкнено')
    await installation(press('Застосувати'))
    assert.ok(existsSync(join(gameDir, 'mods_off/modZornivelVideo')), 'the copy went to mods_off')
    assert.ok(!existsSync(join(gameDir, 'mods/modZornivelVideo')))
    await settles(() => componentRow(VIDEO).locator('.status').textContent(), 'вимкнено')
    await shot('component-off')
    await answered('set_component', () => componentRow(VIDEO).locator('.track').click())
    await installation(press('Застосувати'))
    assert.ok(existsSync(join(gameDir, 'mods/modZornivelVideo')))
    assertAllWhole(await verify())
  })

  await step('the channel switch both ways', async () => {
    assert.equal((await invoke('set_channel', { beta: false })).channel, 'stable')
    await reload()
    await installation(press(/^Встановити 0\.9/))
    // Only the voice copy leaves the beta; the video copy stays as it is.
    await settles(statuses, ['встановлено 0.9', '1.0 бета'])
    await shot('stable')
    assert.equal((await invoke('set_channel', { beta: true })).channel, 'beta')
    // Back on the beta, the page installs it by itself.
    const switching = installation(reload)
    await toast('Переходжу на нову озвучку 1.0: встановлюю').waitFor()
    await switching
    await settles(statuses, ['1.0 бета', '1.0 бета'])
  })

  await step('a setting changed', async () => {
    await page.locator('.strip .gear').click()
    const hints = page.locator('label.switch', { hasText: 'Підказки клавіш у субтитрах' })
    const saved = await answered('save_settings', () => hints.locator('.track').click())
    assert.ok(saved.ok, 'the setting was saved')
    await settles(() => hints.locator('input').isChecked(), false)
    await shot('settings')
    await page.getByRole('button', { name: 'Готово' }).click()
    await card().waitFor()
  })

  await step('a vote while the site refuses it stays queued', async () => {
    appendFileSync(scriptLog, '[zornivel] VOTE 0x2B -1 v1.0\n')
    await statusLine().filter({ hasText: 'у черзі 1 голос' }).waitFor({ timeout: WAIT_MS })
  })
}

async function startAgain() {
  await step('start again', async () => {
    await card().locator('h2', { hasText: 'Встановлено 1.0' }).waitFor()
    assert.equal(await page.locator('.confirm').count(), 0, 'no first start again')
    assert.equal(await card().locator('.state .path').textContent(), gameDir)
    await settles(statuses, ['1.0 бета', '1.0 бета'])
    await page.locator('.who-name', { hasText: 'Олена' }).waitFor()
    // The browser's profile is new, so the page asks again what it asked before.
    await startThroughPlay()
    await shot('main')
  })

  await step('the queued vote goes', async () => {
    await statusLine().filter({ hasText: 'останній голос надіслано' }).waitFor({ timeout: WAIT_MS })
    assert.doesNotMatch(await statusLine().textContent(), /у черзі/)
  })

  await step('the setting kept', async () => {
    await page.locator('.strip .gear').click()
    const hints = page.locator('label.switch', { hasText: 'Підказки клавіш у субтитрах' })
    assert.equal(await hints.locator('input').isChecked(), false)
    await page.getByRole('button', { name: 'Готово' }).click()
    await card().waitFor()
  })

  await step('the installed copies intact', async () => {
    assertAllWhole(await verify())
  })
}

const opening = performance.now()
const browser = await openBrowser()
console.log(`player flow (${phase}): the browser opened in ${Math.round(performance.now() - opening)} ms`)
let opened
try {
  const loading = performance.now()
  opened = await openOnBridge(browser, bridge, { pickFolder: () => gameDir, calls, received })
  console.log(`player flow (${phase}): the page loaded in ${Math.round(performance.now() - loading)} ms`)
  page = opened.page
  if (phase === 'first') {
    await firstStart()
  } else {
    await startAgain()
  }
  await step('quit from the tray', async () => {
    const quit = await fetch(`${bridge}/tray/quit`, { method: 'POST' })
    assert.equal(quit.status, 200)
  })
  assert.deepEqual(browser.blocked, [], 'the page asked only for loopback addresses')
} catch (error) {
  console.error(`player flow (${phase}) failed after ${finished} steps:`, error)
  console.error('the page\'s last calls:', calls.slice(-12))
  console.error('refused addresses:', browser.blocked)
  const seen = await page
    ?.evaluate(() => ({ bridge: Boolean(window.__ZV_INTERNALS__), text: document.body.innerText.slice(0, 400) }))
    .catch((failure) => failure.message)
  console.error('the page showed:', seen)
  await page?.screenshot({ path: artifactPath(`player-${phase}-failed.png`) }).catch(() => {})
  process.exitCode = 1
} finally {
  opened?.stopEvents()
  // Calls the page made as the launcher quit may be left without an answer.
  await Promise.race([browser.close(), sleep(10_000)])
  process.exit()
}
