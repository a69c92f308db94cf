import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { describe, it } from 'node:test'
import { fileURLToPath } from 'node:url'
import { TEXT_CONTRAST, contrast, customProperties, surfaces } from '../../src/testing/contrast.js'
import { DEMO_USER, DEMO_VOTES, SITE_STATS } from '../../src/api/demo-data.js'
import { artifactPath, ok, openDemo, openInLauncher, pageAndBrowser } from './harness.js'
import { launcherAnswers, video, voice } from './launcher-state.js'

// The page's layout at the window sizes the program allows (at least
// 1040 x 740), as a player sees and reaches it.
const env = pageAndBrowser()
const SMALLEST = { width: 1040, height: 740 }
const WIDTHS = [1040, 1280, 1600, 1920]

// Each element of the card matched by `selector`, brought into view the way a
// player can (by scrolling the areas that scroll), and whether it then lies
// wholly inside the part of the card the window shows above the footer.
const reach = (card, selector) =>
  card.evaluate((el, sel) => {
    const box = el.getBoundingClientRect()
    const footer = document.querySelector('.strip')?.getBoundingClientRect().top ?? innerHeight
    const shown = { top: Math.max(box.top, 0), bottom: Math.min(box.bottom, innerHeight, footer) }
    const scrolls = (area) =>
      ['auto', 'scroll'].includes(getComputedStyle(area).overflowY) && area.scrollHeight > area.clientHeight
    return [...el.querySelectorAll(sel)].map((target) => {
      for (let area = target.parentElement; area && area !== el.parentElement; area = area.parentElement) {
        if (!scrolls(area)) continue
        const [t, a] = [target.getBoundingClientRect(), area.getBoundingClientRect()]
        if (t.bottom > a.bottom) area.scrollTop += t.bottom - a.bottom
        if (t.top < a.top) area.scrollTop -= a.top - t.top
      }
      const r = target.getBoundingClientRect()
      return [target.textContent.trim(), r.top >= shown.top - 0.5 && r.bottom <= shown.bottom + 0.5]
    })
  }, selector)

// How many lines each "-debugscripts" on the page's shown text takes.
const optionLines = (page) =>
  page.evaluate(() => {
    const lines = []
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT)
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let at = node.data.indexOf('-debugscripts'); at !== -1; at = node.data.indexOf('-debugscripts', at + 1)) {
        const range = document.createRange()
        range.setStart(node, at)
        range.setEnd(node, at + '-debugscripts'.length)
        const rects = [...range.getClientRects()].filter((r) => r.width > 0)
        if (rects.length) lines.push(new Set(rects.map((r) => Math.round(r.top))).size)
      }
    }
    return lines
  })

// Until the entries and screen changes have finished (the endless animations
// of the background go on).
const settled = (page) =>
  page.waitForFunction(() =>
    document.getAnimations().every((a) => a.effect.getTiming().iterations === Infinity || a.playState !== 'running'),
  )

async function eachWidth(page, check) {
  for (const width of WIDTHS) {
    await page.setViewportSize({ width, height: SMALLEST.height })
    await check(width)
  }
}

describe('the page at the smallest window', () => {
  it('keeps every control of the mod card within reach with two Workshop items and both acknowledgements', async () => {
    const components = [
      voice({
        state: 'manual',
        action: 'replace',
        origin: 'vortex',
        workshop: true,
        workshop_items: ['2938470115'],
        needs_ack: ['vortex', 'workshop'],
      }),
      video({ version: '0.2', action: 'update', workshop: true, workshop_items: ['3011447201'], needs_ack: ['workshop'] }),
    ]
    const { page } = await openInLauncher(env, launcherAnswers(components), { viewport: SMALLEST })
    const card = page.locator('.card.mod')
    // The quiet Workshop unsubscription at start-up has answered.
    await card.locator('.ws .btn.primary:enabled').waitFor()
    await card.locator('.changes').waitFor()
    await page.evaluate(() => document.fonts.ready)
    await settled(page)

    const unreachable = async () => (await reach(card, 'button, h2, .kicker')).filter(([, inside]) => !inside)
    assert.deepEqual(await unreachable(), [])

    await card.getByRole('button', { name: 'Застосувати', exact: true }).press('Enter')
    await card.locator('.ack').waitFor()
    await settled(page)
    assert.equal(await card.locator('.ack p').count(), 2)
    const shown = await reach(card, 'button, h2, .kicker')
    assert.deepEqual(
      shown.filter(([text]) => ['Продовжити', 'Скасувати'].includes(text)),
      [
        ['Продовжити', true],
        ['Скасувати', true],
      ],
    )
    assert.deepEqual(
      shown.filter(([, inside]) => !inside),
      [],
    )
    assert.ok(shown.some(([text]) => text === 'Що нового у 0.10'), 'the change list keeps its heading')
    await page.screenshot({ path: artifactPath('mod-card-smallest-window.png') })
    await page.close()
  })

  it('keeps the medals round with a full row and more besides', async () => {
    const answers = launcherAnswers([voice({ version: '0.10' }), video({ version: '0.3' })])
    const site = { ...SITE_STATS.seasoned, achievements: 12 }
    answers.me = ok({ user: DEMO_USER, game_votes: DEMO_VOTES, site, offline: false })
    const { page } = await openInLauncher(env, answers, { viewport: SMALLEST })
    const medals = page.locator('.profile .medal')
    await page.locator('.profile .medal.more').waitFor()
    await settled(page)
    const shapes = await medals.evaluateAll((all) =>
      all.map((m) => {
        const r = m.getBoundingClientRect()
        return [Math.round(r.width * 10) / 10, Math.round(r.height * 10) / 10]
      }),
    )
    assert.equal(shapes.length, 7)
    assert.deepEqual(
      shapes,
      shapes.map(() => [40, 40]),
    )
    await page.close()
  })
})

describe('the launch option on screen', () => {
  it('never breaks -debugscripts at its hyphen, in the dialogs or in the settings hints', async () => {
    // The shortcut question, then the settings hint about the shortcut.
    let page = await openDemo(env, '?store=unknown&cuts=fix', SMALLEST)
    await page.getByRole('dialog').waitFor()
    await eachWidth(page, async (width) => assert.deepEqual(await optionLines(page), [1], `dialog at ${width}`))
    await page.keyboard.press('Escape')
    await page.locator('.strip .gear').click()
    await page.locator('.panel .cut-hint').waitFor()
    await eachWidth(page, async (width) => assert.deepEqual(await optionLines(page), [1], `hint at ${width}`))
    await page.close()

    // The launch-option question, then the hint of a store client that is running.
    page = await openDemo(env, '?flag=needed&store=gog', SMALLEST)
    await page.getByRole('dialog').waitFor()
    await eachWidth(page, async (width) => assert.deepEqual(await optionLines(page), [1], `dialog at ${width}`))
    await page.getByRole('button', { name: 'Пізніше' }).click()
    await page.locator('.strip .gear').click()
    await page.locator('.panel .flag-hint').waitFor()
    await eachWidth(page, async (width) => assert.deepEqual(await optionLines(page), [1], `hint at ${width}`))
    await page.close()

    // The hint of a launch option that could not be written names it twice.
    page = await openDemo(env, '?flag=failed', SMALLEST)
    await page.locator('.strip .gear').click()
    await page.locator('.panel .flag-hint').waitFor()
    await eachWidth(page, async (width) => assert.deepEqual(await optionLines(page), [1, 1], `hint at ${width}`))
    await page.close()
  })
})

describe('text that tells the player something', () => {
  const theme = readFileSync(fileURLToPath(new URL('../../src/styles/theme.css', import.meta.url)), 'utf8')
  const onSurface = surfaces(customProperties(theme))

  // Each element's colour as drawn (its own and its ancestors' opacity
  // included), skipping the dimmed controls that cannot be used.
  const colours = (page, selector) =>
    page.locator(selector).evaluateAll((all) =>
      all
        .filter((el) => !el.closest('.dim') && el.getClientRects().length > 0)
        .map((el) => {
          let opacity = 1
          for (let node = el; node; node = node.parentElement) opacity *= Number(getComputedStyle(node).opacity)
          const [r, g, b, a = 1] = getComputedStyle(el).color.match(/[\d.]+/g).map(Number)
          return [el.textContent.trim().slice(0, 40), `rgba(${r}, ${g}, ${b}, ${a * opacity})`]
        }),
    )

  async function check(page, selector, surface) {
    await settled(page)
    const found = await colours(page, selector)
    assert.ok(found.length > 0, `${selector} is shown`)
    for (const [text, colour] of found) {
      const ratio = contrast(colour, onSurface[surface])
      assert.ok(ratio >= TEXT_CONTRAST, `"${text}" (${selector}) reads at ${ratio.toFixed(2)}:1 on the ${surface}`)
    }
  }

  it('reads at 4.5:1 or better on the cards, the footer, the title bar and the settings panel', async () => {
    const page = await openDemo(env, '?user=0&queue=3&voting=0&flag=failed', SMALLEST)
    await page.getByRole('button', { name: 'або ввести код' }).click()
    await check(page, '.mod .path', 'mod card')
    await check(page, '.mod .size', 'mod card')
    await check(page, '.mod .status', 'mod card')
    await check(page, '.profile .lead, .profile p.note', 'profile card')
    await check(page, '.strip .status .text-line', 'footer')
    await check(page, '.titlebar .ver', 'title bar')

    await page.locator('.strip .gear').click()
    await page.locator('.panel').waitFor()
    await check(page, '.panel .hint p, .panel .sw-note, .panel .note, .panel .path', 'settings panel')
    await page.close()
  })
})

describe('the switches', () => {
  it('ring the focused switch apart from its gold track', async () => {
    const page = await openDemo(env, '?queue=3', SMALLEST)
    const checked = page.locator('.mod .switch input:checked').first()
    await checked.waitFor({ state: 'attached' })
    for (let i = 0; i < 20 && !(await checked.evaluate((el) => el === document.activeElement)); i++) {
      await page.keyboard.press('Tab')
    }
    const ring = await checked.evaluate((el) => {
      const track = getComputedStyle(el.nextElementSibling)
      return [el === document.activeElement, track.outlineStyle, parseFloat(track.outlineOffset)]
    })
    assert.equal(ring[0], true, 'the switch is reached with Tab')
    assert.equal(ring[1], 'solid')
    assert.ok(ring[2] >= 2, `the ring stands ${ring[2]} px off the track`)
    await page.close()
  })
})
