import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { describe, it } from 'node:test'
import { fileURLToPath } from 'node:url'
import { DEMO_USER, DEMO_VOTES, SITE_STATS } from '../../src/api/demo-data.js'
import { TEXT_CONTRAST, contrast, customProperties, surfaces } from '../../src/testing/contrast.js'
import { artifactPath, ok, openDemo, openInLauncher, pageAndBrowser, refused, screenSettled } from './harness.js'
import { launcherAnswers, video, voice } from './launcher-state.js'

// What a player meets at the two window sizes most players have: the smallest
// the launcher allows and a common laptop screen. Each case runs at both.
const env = pageAndBrowser()
const VIEWPORTS = [
  { width: 1040, height: 740 },
  { width: 1280, height: 800 },
]
const GOLD_HI = 'rgb(240, 207, 134)'
const RELEASE_DOWN = "Немає зв'язку з сервером релізів: timeout"
const theme = readFileSync(fileURLToPath(new URL('../../src/styles/theme.css', import.meta.url)), 'utf8')
const onSurface = surfaces(customProperties(theme))

const shot = (page, name, { width, height }) => page.screenshot({ path: artifactPath(`${name}-${width}x${height}.png`) })
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement
    return el === document.body ? 'body' : `${el.tagName.toLowerCase()}.${[...el.classList].join('.')}|${el.textContent.trim()}`
  })
// A button of that name once it can take the focus: a disabled one (while the
// page still fetches the release) cannot.
const enabledButton = async (page, name) => {
  const button = page.getByRole('button', { name, disabled: false })
  await button.waitFor()
  return button
}
const signedInAnswers = (answers) => {
  answers.me = ok({ user: DEMO_USER, game_votes: DEMO_VOTES, site: SITE_STATS.seasoned, offline: false })
  return answers
}
const waitForFocus = (page, selector) =>
  page.waitForFunction((sel) => document.activeElement?.matches(sel), selector, { timeout: 20_000 })

// Whether the element lies wholly inside the window and above the footer.
const inView = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect()
    const footer = document.querySelector('.strip')?.getBoundingClientRect().top ?? innerHeight
    return r.width > 0 && r.top >= 0 && r.left >= 0 && r.right <= innerWidth && r.bottom <= footer
  })

for (const viewport of VIEWPORTS) {
  const at = `at ${viewport.width}×${viewport.height}`

  describe(`the mod card ${at}`, () => {
    it('never claims a copy with nothing installed and a failed release check, and checks again', async () => {
      const absent = [voice({ state: 'none', latest: null }), video({ state: 'none', latest: null })]
      const answers = launcherAnswers(absent)
      answers.fetch_manifest = refused(RELEASE_DOWN)
      const { page, calls } = await openInLauncher(env, answers, { viewport })
      const card = page.locator('.card.mod')
      const error = card.locator('p.verify.bad', { hasText: RELEASE_DOWN })
      await error.waitFor()
      assert.equal(await card.locator('h2').textContent(), 'Мод не встановлено')
      assert.doesNotMatch(await card.textContent(), /Встановлено|усе готово до гри/)
      assert.equal(await card.getByRole('button', { name: 'Грати' }).count(), 0, 'nothing to play with')
      const check = card.getByRole('button', { name: 'Перевірити оновлення' })
      assert.ok(await inView(check), 'the check is in reach')
      await shot(page, 'mod-card-release-failed', viewport)

      // The server answers again: the second check brings the release to install.
      const release = launcherAnswers([]).fetch_manifest.body
      const installable = [
        voice({ state: 'none', action: 'install' }),
        video({ state: 'none', action: 'install' }),
      ]
      answers.fetch_manifest = ok({ ...release, components: installable })
      await check.click()
      await card.getByRole('button', { name: 'Встановити 0.10' }).waitFor()
      assert.equal(calls.filter((c) => c.cmd === 'fetch_manifest').length, 2)
      assert.equal(await error.count(), 0, 'the error is gone once the release loaded')
      await page.close()
    })

    it('keeps "Оновити" disabled while the release needs a newer launcher', async () => {
      const components = [voice({ version: '0.9', action: 'update' }), video({ version: '0.3' })]
      const answers = launcherAnswers(components)
      answers.fetch_manifest = ok({ ...answers.fetch_manifest.body, launcher_too_old: true })
      const { page, calls } = await openInLauncher(env, answers, { viewport })
      const card = page.locator('.card.mod')
      await card.locator('p.verify.bad', { hasText: 'Ця версія мода потребує новішого лаунчера.' }).waitFor()
      const update = card.getByRole('button', { name: 'Оновити', exact: true })
      assert.equal(await update.isDisabled(), true)
      await update.click({ force: true })
      assert.equal(calls.filter((c) => c.cmd === 'apply_components').length, 0)
      await shot(page, 'mod-card-launcher-too-old', viewport)
      await page.close()
    })

    it('tells a player with nothing installed that the release needs a newer launcher, and checks again', async () => {
      const absent = [voice({ state: 'none', action: 'install' }), video({ state: 'none', action: 'install' })]
      const answers = launcherAnswers(absent)
      answers.fetch_manifest = ok({ ...answers.fetch_manifest.body, launcher_too_old: true })
      const { page, calls } = await openInLauncher(env, answers, { viewport })
      const card = page.locator('.card.mod')
      await card.locator('p.verify.bad', { hasText: 'Ця версія мода потребує новішого лаунчера.' }).waitFor()
      const line = await card.locator('.state').textContent()
      assert.match(line, /^Остання версія 0\.10 від 15 жовтня\. Щоб її встановити, потрібен новіший лаунчер/)
      assert.doesNotMatch(line, /Вибери, що ставити|перервати й продовжити/)
      const check = card.getByRole('button', { name: 'Перевірити оновлення', disabled: false })
      assert.ok(await inView(check), 'the way on is in reach')
      await shot(page, 'mod-card-needs-launcher', viewport)
      await check.click()
      await page.waitForFunction(() => !document.querySelector('.mod .actions [aria-disabled="true"]'))
      assert.equal(calls.filter((c) => c.cmd === 'fetch_manifest').length, 2)
      assert.ok(calls.some((c) => c.cmd === 'plugin:updater|check'), 'the launcher is looked for too')
      await page.close()
    })

    it('names the version an update brings in the heading when the release check failed', async () => {
      const answers = launcherAnswers([voice({ version: '0.9', action: 'update' }), video({ version: '0.3' })])
      answers.fetch_manifest = refused(RELEASE_DOWN)
      const { page } = await openInLauncher(env, answers, { viewport })
      const card = page.locator('.card.mod')
      await card.locator('p.verify.bad', { hasText: RELEASE_DOWN }).waitFor()
      assert.equal(await card.locator('h2').textContent(), 'Є оновлення 0.10')
      assert.match(await card.locator('.list').textContent(), /є оновлення 0\.9 → 0\.10/)
      await page.close()
    })

    it('counts the checked files with the plural form of the word', async () => {
      const answers = launcherAnswers([voice({ version: '0.10' }), video({ version: '0.3' })])
      const card = async (checked) => {
        answers.verify_mod = ok({ ok: true, checked, bad: [], missing: [] })
        const { page } = await openInLauncher(env, answers, { viewport })
        const verify = page.locator('.mod').getByRole('button', { name: 'Перевірити файли' })
        await verify.focus()
        await page.keyboard.press('Enter')
        const result = page.locator('.mod p.verify')
        await result.waitFor()
        // The focus stays with the card: on the result that took the button's place.
        await waitForFocus(page, '.mod p.verify')
        const text = (await result.textContent()).trim()
        await page.close()
        return text
      }
      assert.equal(await card(1), 'Файл на місці й цілий.')
      assert.equal(await card(4), 'Усі 4 файли на місці й цілі.')
      assert.equal(await card(11), 'Усі 11 файлів на місці й цілі.')
    })
  })

  describe(`the keyboard ${at}`, () => {
    it('follows an install from its button to the progress block and back to the card\'s action', async () => {
      const page = await openDemo(env, '?state=none&queue=3', viewport)
      const install = await enabledButton(page, 'Встановити 0.10')
      await install.focus()
      await page.keyboard.press('Enter')
      await waitForFocus(page, '.mod .progress')
      await page.locator('.toast', { hasText: 'Готово. Можна грати!' }).waitFor({ timeout: 20_000 })
      await waitForFocus(page, '.mod .btn.play')
      await page.keyboard.press('Tab')
      assert.equal(await focused(page), 'button.btn.big|Перевірити оновлення')
      await page.close()
    })

    it('focuses the acknowledgement panel, and Escape cancels it back to its button', async () => {
      const page = await openDemo(env, '?voice=vortex&queue=3', viewport)
      const replace = await enabledButton(page, 'Замінити')
      await replace.focus()
      await page.keyboard.press('Enter')
      await waitForFocus(page, '.mod .ack')
      await page.keyboard.press('Tab')
      assert.equal(await focused(page), 'button.btn.small.primary|Я вимкнув, продовжити')
      await page.keyboard.press('Escape')
      await page.locator('.mod .ack').waitFor({ state: 'detached' })
      await waitForFocus(page, '.mod .actions .btn.primary')
      assert.equal(await focused(page), 'button.btn.big.primary|Замінити')
      await page.close()
    })

    it('closes only the question with Escape inside the settings', async () => {
      const page = await openDemo(env, '?queue=3', viewport)
      await page.locator('.strip .gear').click()
      const panel = page.locator('.panel')
      await panel.locator('.switch', { hasText: 'Голосування з гри' }).click()
      await panel.locator('.ask-off').waitFor()
      await page.keyboard.press('Escape')
      await panel.locator('.ask-off').waitFor({ state: 'detached' })
      assert.equal(await panel.count(), 1, 'the panel stays open')
      assert.equal(await panel.locator('.switch input').first().isChecked(), true)
      await page.keyboard.press('Escape')
      await panel.waitFor({ state: 'detached' })
      await page.close()
    })

    it('rings the title bar buttons, the user row and the medals like every other control', async () => {
      const answers = launcherAnswers([voice({ version: '0.10' }), video({ version: '0.3' })])
      answers.me = ok({ user: DEMO_USER, game_votes: DEMO_VOTES, site: SITE_STATS.seasoned, offline: false })
      const { page } = await openInLauncher(env, answers, { viewport })
      await page.locator('.profile .medal').first().waitFor()
      const ring = (selector) =>
        page.locator(selector).evaluate((el) => {
          const style = getComputedStyle(el)
          const r = el.getBoundingClientRect()
          const out = Math.max(0, parseFloat(style.outlineOffset) + parseFloat(style.outlineWidth))
          const inside = r.left - out >= 0 && r.top - out >= 0 && r.right + out <= innerWidth
          return [style.outlineStyle, style.outlineColor, style.outlineWidth, inside]
        })
      const expected = ['solid', GOLD_HI, '2px', true]
      await page.keyboard.press('Tab') // the player uses the keyboard from here on
      for (const selector of ['.titlebar .win-btn', '.titlebar .win-btn.close', '.profile .who', '.profile .medal']) {
        await page.locator(selector).first().focus()
        assert.deepEqual(await ring(`${selector}:focus-visible`), expected, selector)
      }
      await page.close()
    })
  })

  describe(`reading the page ${at}`, () => {
    it('shows a dialog\'s kicker in its own small caps', async () => {
      const page = await openDemo(env, '?store=unknown&cuts=fix', viewport)
      const kicker = page.locator('.flag-card .kicker')
      await kicker.waitFor()
      const look = await kicker.evaluate((el) => {
        const style = getComputedStyle(el)
        return [style.fontSize, style.fontFamily.split(',')[0].replace(/['"]/g, ''), style.color, style.textTransform]
      })
      assert.deepEqual(look, ['13px', 'Cormorant SC', 'rgb(201, 163, 90)', 'uppercase'])
      await page.close()
    })

    it('puts «Увійти знову» with the warning of a lost session, in sight without scrolling', async () => {
      const answers = signedInAnswers(launcherAnswers([voice({ version: '0.10' }), video({ version: '0.3' })], { auth_lost: true, queue: 3 }))
      const { page, calls } = await openInLauncher(env, answers, { viewport })
      const profile = page.locator('.profile')
      const again = profile.getByRole('button', { name: 'Увійти знову' })
      await profile.locator('.medal').first().waitFor()
      const seen = await again.evaluate((el) => {
        const [b, card] = [el.getBoundingClientRect(), el.closest('.profile').getBoundingClientRect()]
        return el.closest('.profile').scrollTop === 0 && b.top >= card.top && b.bottom <= card.bottom
      })
      assert.ok(seen, 'the way back lies inside the card as it opens')
      assert.ok(await inView(again))
      assert.equal(await again.evaluate((el) => Boolean(el.closest('.warn'))), true, 'with the warning')
      await shot(page, 'profile-session-lost', viewport)
      await again.click()
      assert.ok(calls.some((c) => c.cmd === 'start_pairing'))
      await page.close()
    })

    it('keeps six medals and the "+" in one row', async () => {
      const answers = launcherAnswers([voice({ version: '0.10' }), video({ version: '0.3' })])
      const site = { ...SITE_STATS.seasoned, achievements: 9 }
      answers.me = ok({ user: DEMO_USER, game_votes: DEMO_VOTES, site, offline: false })
      const { page } = await openInLauncher(env, answers, { viewport })
      await page.locator('.profile .medal.more', { hasText: '+3' }).waitFor()
      const rows = await page
        .locator('.profile .medal')
        .evaluateAll((all) => all.map((m) => [Math.round(m.offsetTop), m.offsetWidth, m.offsetHeight]))
      assert.equal(rows.length, 7)
      assert.deepEqual(
        rows,
        rows.map(() => [rows[0][0], 40, 40]),
      )
      const box = await page.locator('.profile .ach').evaluate((el) => {
        const [a, m] = [el.getBoundingClientRect(), el.querySelector('.medal.more').getBoundingClientRect()]
        return m.right <= a.right
      })
      assert.ok(box, 'the "+" stays inside the achievements box')
      await shot(page, 'profile-medals', viewport)
      await page.close()
    })

    it('tells of the copies the first start found, not of a missing game', async () => {
      for (const [query, text] of [
        ['?first=2', 'знайдено 2 копії «Відьмака 3»: виберіть вашу'],
        ['?first=1', 'знайдено «Відьмака 3»: підтвердіть, що це ваша гра'],
        ['?first=0', 'гру не знайдено: поставте «Відьмака 3» або вкажіть теку'],
      ]) {
        const page = await openDemo(env, query, viewport)
        await page.locator('.strip .status .text-line', { hasText: text }).waitFor()
        await page.close()
      }
    })

    it('gives the footer\'s whole text on hover and a readable placeholder in the code field', async () => {
      const page = await openDemo(env, '?user=0&queue=3&flag=failed', viewport)
      const line = page.locator('.strip .status .text-line')
      await line.locator('text=увійди, щоб їх надіслати').waitFor()
      const [text, title] = await line.evaluate((el) => [el.textContent, el.title])
      assert.equal(title, text)
      await page.getByRole('button', { name: 'або ввести код' }).click()
      const placeholder = await page
        .getByPlaceholder('ABCD-EFGH')
        .evaluate((el) => getComputedStyle(el, '::placeholder').color)
      const ratio = contrast(placeholder, [...onSurface['profile card'], '#00000059'])
      assert.ok(ratio >= TEXT_CONTRAST, `the placeholder reads at ${ratio.toFixed(2)}:1`)
      await page.close()
    })

    it('shows that the settings column scrolls, and keeps the note\'s path on one line', async () => {
      const page = await openDemo(env, '?queue=3&flag=failed', viewport)
      await page.locator('.strip .gear').click()
      const column = page.locator('.panel .panel-right')
      const stats = column.locator('.sw-stats')
      await stats.waitFor()
      await screenSettled(page) // the screen change
      const seen = () =>
        column.evaluate((el) => {
          const [c, s] = [el.getBoundingClientRect(), el.querySelector('.sw-stats .sw-note').getBoundingClientRect()]
          return [s.bottom <= c.bottom + 0.5, getComputedStyle(el).maskImage !== 'none']
        })
      const [whole, faded] = await seen()
      assert.equal(faded, !whole, '"Анонімна статистика" is in sight, or the column fades out at its foot')
      await shot(page, 'settings-column', viewport)
      await column.evaluate((el) => el.scrollTo(0, el.scrollHeight))
      await page.waitForFunction(() => getComputedStyle(document.querySelector('.panel-right')).maskImage === 'none')
      assert.deepEqual(await seen(), [true, false])

      const pathLines = await page
        .locator('.panel .note code', { hasText: 'The Witcher 3' })
        .evaluate((el) => new Set([...el.getClientRects()].map((r) => Math.round(r.top))).size)
      assert.equal(pathLines, 1)
      await page.close()
    })
  })

  describe(`the settings during an install ${at}`, () => {
    it('shows the install and keeps the folder and what the game\'s configuration holds unchanged until it ends', async () => {
      const page = await openDemo(env, '?state=none&queue=3', viewport)
      // What screen readers are told: every text a live region takes while the install runs.
      await page.evaluate(() => {
        window.announced = []
        const live = () => document.querySelectorAll('[role="status"], [aria-live]')
        new MutationObserver(() => {
          for (const region of live()) {
            const text = region.textContent.trim()
            if (text && window.announced.at(-1) !== text) window.announced.push(text)
          }
        }).observe(document.body, { subtree: true, childList: true, characterData: true })
      })
      await page.getByRole('button', { name: 'Встановити 0.10' }).click()
      await page.locator('.mod .progress').waitFor()
      await page.locator('.strip .gear').click()
      const panel = page.locator('.panel')
      const running = panel.locator('.running')
      await running.locator('.progress-text', { hasText: 'Озвучка гри: завантажую' }).waitFor()
      assert.equal(await running.locator('.lbl').textContent(), 'Встановлення')
      const change = panel.getByRole('button', { name: 'Змінити…' })
      const reapply = panel.getByRole('button', { name: 'Застосувати до гри ще раз' })
      const switchOf = (label) => panel.locator('.switch', { hasText: label }).locator('input')
      const held = [
        change,
        reapply,
        panel.getByLabel('Голос «за»', { exact: true }),
        panel.getByLabel('Голос «проти»', { exact: true }),
        switchOf('Голосування з гри'),
        switchOf('Голосування геймпадом'),
        switchOf('Підказки клавіш у субтитрах'),
      ]
      const free = ['Запускати разом з Windows', 'Згортати в трей', 'Оновлювати мод у фоні', 'Анонімна статистика']
      const disabled = (controls) => Promise.all(controls.map((c) => c.isDisabled()))
      assert.deepEqual(await disabled(held), held.map(() => true))
      assert.deepEqual(await disabled(free.map(switchOf)), free.map(() => false))
      assert.equal(await running.getAttribute('role'), null, 'the block itself is no live region')
      await shot(page, 'settings-during-install', viewport)

      await page.locator('.toast', { hasText: 'Готово. Можна грати!' }).waitFor({ timeout: 20_000 })
      await running.waitFor({ state: 'detached' })
      assert.deepEqual(await disabled(held), held.map(() => false))
      const announced = await page.evaluate(() => window.announced)
      assert.ok(announced.includes('Озвучка гри: завантажую'), announced.join(' | '))
      assert.deepEqual(
        announced.filter((text) => /\d/.test(text)),
        [],
        'the stages are told, not the figures of every progress record',
      )
      await page.close()
    })
  })
}
