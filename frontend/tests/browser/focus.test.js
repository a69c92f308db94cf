import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import { DEMO_USER, DEMO_VOTES, SITE_STATS } from '../../src/api/demo-data.js'
import { emitEvent, ok, openDemo, openInLauncher, pageAndBrowser, screenSettled } from './harness.js'
import { launcherAnswers, video, voice } from './launcher-state.js'

// Where the keyboard focus is and whether the player can see it: every control
// Tab reaches is brought into sight, and an action never drops the focus to
// the page's body.
const env = pageAndBrowser()
const GOLD_HI = 'rgb(240, 207, 134)'

// The focused element as "tag.classes|text", or "body".
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement
    if (!el || el === document.body) return 'body'
    return `${el.tagName.toLowerCase()}.${[...el.classList].join('.')}|${el.textContent.trim().slice(0, 40)}`
  })
const waitForFocus = (page, selector) =>
  page.waitForFunction((sel) => document.activeElement?.matches(sel), selector, { timeout: 20_000 })

// The scroll containers (by class) and the window edges that cut the drawn box
// of the focused control; a switch's hidden check box is drawn by its track.
const cutOff = (page) =>
  page.evaluate(() => {
    const el = document.activeElement
    const drawn = el.matches('.switch input') ? el.parentElement.querySelector('.track') : el
    const r = drawn.getBoundingClientRect()
    const cuts = []
    for (let box = drawn.parentElement; box && box !== document.body; box = box.parentElement) {
      if (!/auto|scroll|hidden/.test(getComputedStyle(box).overflowY) || box.scrollHeight <= box.clientHeight) continue
      const top = box.getBoundingClientRect().top + box.clientTop
      if (r.top < top - 1 || r.bottom > top + box.clientHeight + 1) cuts.push(`.${[...box.classList].join('.')}`)
    }
    if (r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth) cuts.push('the window')
    return cuts
  })

// The keyboard's ring on the focused element: [style, colour, width].
const ring = (page) =>
  page.evaluate(() => {
    const style = getComputedStyle(document.activeElement)
    return [style.outlineStyle, style.outlineColor, style.outlineWidth]
  })
const RING = ['solid', GOLD_HI, '2px']

const signedIn = (answers) => {
  answers.me = ok({ user: DEMO_USER, game_votes: DEMO_VOTES, site: SITE_STATS.seasoned, offline: false })
  return answers
}

// One screen with each of its panels as long as it gets.
const SCREENS = [
  {
    name: 'the settings with a failed launch option',
    open: async (viewport) => {
      const page = await openDemo(env, '?queue=3&flag=failed', viewport)
      await page.locator('.strip .gear').click()
      await page.waitForFunction(() => document.activeElement?.matches('.panel'))
      return page
    },
  },
  {
    name: 'the cards with a Workshop copy and the profile',
    open: (viewport) => openDemo(env, '?voice=workshop&queue=3', viewport),
  },
  {
    name: 'the cards signed out with the code form',
    open: async (viewport) => {
      const page = await openDemo(env, '?user=0&state=none', viewport)
      await page.getByRole('button', { name: 'або ввести код' }).click()
      return page
    },
  },
  { name: 'the first start with two copies', open: (viewport) => openDemo(env, '?first=2', viewport) },
]
const SIZES = [
  { width: 1040, height: 740 },
  { width: 1280, height: 800 },
  { width: 1920, height: 1080 },
]

// Tab goes round the controls with no stop on nothing in between.
describe('every control Tab reaches', () => {
  for (const screen of SCREENS) {
    it(`is in sight when it takes the focus: ${screen.name}`, async () => {
      for (const viewport of SIZES) {
        const page = await screen.open(viewport)
        await screenSettled(page) // the screen's entry
        const hidden = []
        let first = null
        for (let i = 0; i < 80; i++) {
          await page.keyboard.press('Tab')
          const now = await focused(page)
          if (now === first) break
          first ??= now
          if (now === 'body') {
            hidden.push('a stop where nothing has the focus')
            continue
          }
          const cuts = await cutOff(page)
          if (cuts.length) hidden.push(`${now} cut by ${cuts.join(', ')}`)
        }
        assert.deepEqual(hidden, [], `at ${viewport.width}×${viewport.height}`)
        await page.close()
      }
    })
  }
})

describe('an action keeps the keyboard focus', () => {
  it('on «Перевірити оновлення» while it checks, then on the update the release brings', async () => {
    const answers = launcherAnswers([voice({ version: '0.10' }), video({ version: '0.3' })])
    const { page } = await openInLauncher(env, answers)
    const check = page.getByRole('button', { name: 'Перевірити оновлення' })
    await check.waitFor()
    let answer
    answers.fetch_manifest = new Promise((done) => (answer = done))
    await check.focus()
    await page.keyboard.press('Enter')
    await page.getByRole('button', { name: 'Перевіряю…' }).waitFor()
    assert.equal(await focused(page), 'button.btn.big|Перевіряю…')
    assert.deepEqual(await ring(page), RING)

    const update = [voice({ version: '0.9', action: 'update' }), video({ version: '0.3' })]
    answer(ok({ ...launcherAnswers([]).fetch_manifest.body, components: update }))
    await page.getByRole('button', { name: 'Оновити', exact: true }).waitFor()
    await waitForFocus(page, '.mod .actions .btn.primary')
    await page.close()
  })

  it('on «Відписати автоматично», then on the card\'s action once the subscription is gone', async () => {
    const subscribed = [voice({ version: '0.10', workshop: true, workshop_items: ['11'] }), video({ version: '0.3' })]
    const answers = launcherAnswers(subscribed)
    // The quiet try at start-up finds Steam closed.
    answers.workshop_unsubscribe = ok({ done: [], error: 'Steam не запущений', components: subscribed })
    const { page, calls } = await openInLauncher(env, answers)
    const unsubscribe = page.getByRole('button', { name: 'Відписати автоматично' })
    await unsubscribe.waitFor()
    await page.waitForFunction(() => !document.querySelector('.mod .ws [aria-disabled="true"]'))
    assert.equal(calls.filter((c) => c.cmd === 'workshop_unsubscribe').length, 1)
    let answer
    answers.workshop_unsubscribe = new Promise((done) => (answer = done))
    await unsubscribe.focus()
    await page.keyboard.press('Enter')
    await page.getByRole('button', { name: 'Відписую…' }).waitFor()
    assert.equal(await focused(page), 'button.btn.small.primary|Відписую…')
    const gone = [voice({ version: '0.10' }), video({ version: '0.3' })]
    answer(ok({ done: ['11'], error: null, components: gone }))
    await page.locator('.mod .ws').waitFor({ state: 'detached' })
    await waitForFocus(page, '.mod .actions .btn')
    await page.close()
  })

  it('through a sign-in in the browser, with a code and out again', async () => {
    const page = await openDemo(env, '?user=0&queue=3')
    const signin = page.getByRole('button', { name: 'Увійти через сайт' })
    await signin.focus()
    await page.keyboard.press('Enter')
    await page.getByRole('button', { name: 'Чекаю на браузер…' }).waitFor()
    assert.equal(await focused(page), 'button.btn.primary.signin|Чекаю на браузер…')
    await waitForFocus(page, '.profile .who') // the browser answered
    assert.deepEqual(await ring(page), RING)

    await page.getByRole('button', { name: 'Вийти' }).focus()
    await page.keyboard.press('Enter')
    await waitForFocus(page, '.profile .signin')

    await page.getByRole('button', { name: 'або ввести код' }).focus()
    await page.keyboard.press('Enter')
    await waitForFocus(page, '.profile .code')
    await page.keyboard.type('ABCD-EFGH')
    await page.keyboard.press('Enter')
    await waitForFocus(page, '.profile .who')
    await page.close()
  })

  it('on the voting switch when its question goes, by «Залишити» or by Escape', async () => {
    const page = await openDemo(env, '?queue=3')
    await page.locator('.strip .gear').click()
    const voting = page.locator('.panel .switch', { hasText: 'Голосування з гри' }).locator('input')
    await voting.focus()
    await page.keyboard.press('Space')
    await page.locator('.panel .ask-off').waitFor()
    await page.getByRole('button', { name: 'Залишити' }).focus()
    await page.keyboard.press('Enter')
    await page.locator('.panel .ask-off').waitFor({ state: 'detached' })
    await waitForFocus(page, '.panel .switch input')
    assert.equal(await voting.evaluate((el) => el === document.activeElement), true)

    await page.keyboard.press('Space')
    await page.getByRole('button', { name: 'Вимкнути' }).focus()
    await page.keyboard.press('Escape')
    await page.locator('.panel .ask-off').waitFor({ state: 'detached' })
    assert.equal(await voting.evaluate((el) => el === document.activeElement), true)
    assert.equal(await page.locator('.panel').count(), 1, 'Escape closed only the question')
    await page.close()
  })

  it('on the first start\'s search while it searches, and on the cards once a copy is taken', async () => {
    const none = await openDemo(env, '?first=0')
    const find = none.getByRole('button', { name: 'Знайти ще раз' })
    await find.focus()
    await none.keyboard.press('Enter')
    await none.getByRole('button', { name: 'Шукаю…' }).waitFor()
    assert.equal(await focused(none), 'button.btn|Шукаю…')
    await find.waitFor()
    assert.equal(await focused(none), 'button.btn|Знайти ще раз')
    await none.close()

    const two = await openDemo(env, '?first=2')
    await two.getByRole('button', { name: 'Ця' }).first().focus()
    await two.keyboard.press('Enter')
    await two.locator('.cards').waitFor()
    await waitForFocus(two, '.mod .actions .btn')
    await two.close()
  })

  it('on the launcher banner\'s «Оновити» while the launcher installs', async () => {
    const answers = launcherAnswers([voice({ version: '0.10' }), video({ version: '0.3' })])
    answers['plugin:updater|check'] = ok({
      rid: 7,
      currentVersion: '0.3.2',
      version: '0.4.0',
      date: null,
      body: '',
      rawJson: {},
    })
    answers['plugin:updater|download_and_install'] = new Promise(() => {})
    const { page } = await openInLauncher(env, answers)
    const update = page.locator('.hero .btn')
    await update.waitFor()
    await update.focus()
    await page.keyboard.press('Enter')
    await page.locator('.hero .btn[aria-disabled="true"]').waitFor()
    await waitForFocus(page, '.hero .btn')
    await page.close()
  })

  it('on the screen when a dialog that opened by itself is closed with Escape', async () => {
    const page = await openDemo(env, '?store=unknown&cuts=fix')
    await page.getByRole('dialog').waitFor()
    await page.waitForFunction(() => document.activeElement?.matches('.flag-card'))
    await page.keyboard.press('Escape')
    await page.getByRole('dialog').waitFor({ state: 'detached' })
    await waitForFocus(page, '.main .btn')
    await page.keyboard.press('Tab')
    assert.notEqual(await focused(page), 'body')
    await page.close()
  })

  it('with the ring on a part that takes it: the progress block, the check\'s result, a dialog\'s card', async () => {
    const answers = launcherAnswers([voice({ version: '0.10' }), video({ version: '0.3' })])
    answers.verify_mod = ok({ ok: true, checked: 12, bad: [], missing: [] })
    const { page, calls } = await openInLauncher(env, signedIn(answers))
    await page.keyboard.press('Tab') // the player uses the keyboard from here on
    await page.getByRole('button', { name: 'Перевірити файли' }).focus()
    await page.keyboard.press('Enter')
    await waitForFocus(page, '.mod p.verify')
    assert.deepEqual(await ring(page), RING, 'the result line')

    await emitEvent(page, calls, 'launch-flag-needed', { store: 'steam', client: 'Steam' })
    await waitForFocus(page, '.flag-card')
    assert.deepEqual(await ring(page), RING, "the dialog's card")
    await page.close()

    const install = await openDemo(env, '?state=none&queue=3')
    const button = install.getByRole('button', { name: 'Встановити 0.10', disabled: false })
    await button.waitFor()
    await button.focus()
    await install.keyboard.press('Enter')
    await waitForFocus(install, '.mod .progress')
    assert.deepEqual(await ring(install), RING, 'the progress block')
    await install.close()
  })
})
