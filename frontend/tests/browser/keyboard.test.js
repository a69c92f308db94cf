import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import { emitEvent, openDemo, openInLauncher, pageAndBrowser } from './harness.js'
import { launcherAnswers, video, voice } from './launcher-state.js'

// The dialogs and the settings panel used with the keyboard alone.
const env = pageAndBrowser()

const focusInside = (page, selector) =>
  page.evaluate((sel) => Boolean(document.activeElement?.closest(sel)), selector)
const focusedText = (page) => page.evaluate(() => document.activeElement?.textContent.trim() ?? null)

async function pressKeepingFocusIn(page, key, selector, times = 6) {
  for (let i = 0; i < times; i++) {
    await page.keyboard.press(key)
    assert.ok(await focusInside(page, selector), `${key} #${i + 1} leaves the focus in ${selector}`)
  }
}

describe('the voting dialogs with the keyboard', () => {
  it('keep Tab inside, leave the update behind them alone, close with Escape and give the focus back', async () => {
    const answers = launcherAnswers([voice({ version: '0.9', action: 'update' }), video({ version: '0.3' })])
    const { page, calls } = await openInLauncher(env, answers)
    const update = page.getByRole('button', { name: 'Оновити', exact: true })
    // Enabled once the release has loaded.
    await page.locator('.mod .btn.primary:enabled').waitFor()
    await update.focus()

    await emitEvent(page, calls, 'launch-flag-needed', { store: 'steam', client: 'Steam' })
    const dialog = page.getByRole('dialog', { name: 'Голосування з гри' })
    await dialog.waitFor()
    await page.waitForFunction(() => document.activeElement?.closest('[role="dialog"]'))
    await pressKeepingFocusIn(page, 'Tab', '[role="dialog"]')
    await pressKeepingFocusIn(page, 'Shift+Tab', '[role="dialog"]')
    // What lies behind the dialog takes no focus.
    await update.evaluate((el) => el.focus())
    assert.ok(await focusInside(page, '[role="dialog"]'), 'the update button behind cannot take the focus')

    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })
    await page.waitForFunction(() => document.activeElement?.textContent.trim() === 'Оновити')
    assert.equal(await focusedText(page), 'Оновити')
    assert.deepEqual(
      calls.filter((c) => ['apply_components', 'fix_launch_flag'].includes(c.cmd)),
      [],
      'neither the update nor the fix started',
    )
    await page.close()
  })

  it('postpone the shortcut question with Escape', async () => {
    const page = await openDemo(env, '?store=unknown&cuts=fix')
    const dialog = page.getByRole('dialog', { name: 'Голосування з гри' })
    await dialog.waitFor()
    await page.waitForFunction(() => document.activeElement?.closest('[role="dialog"]'))
    await pressKeepingFocusIn(page, 'Tab', '[role="dialog"]')
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })
    assert.equal(await page.evaluate(() => localStorage.getItem('zornivel.shortcutsLater')), 'fix')
    await page.close()
  })
})

describe('the settings panel with the keyboard', () => {
  it('takes the focus when it opens and gives it back to its button when Escape closes it', async () => {
    const page = await openDemo(env, '?queue=3')
    const gear = page.locator('.strip .gear')
    await gear.focus()
    await page.keyboard.press('Enter')
    await page.locator('.panel').waitFor()
    await page.waitForFunction(() => document.activeElement?.closest('.panel'))
    await page.keyboard.press('Tab')
    assert.equal(await focusedText(page), 'Готово')

    await page.keyboard.press('Escape')
    await page.locator('.panel').waitFor({ state: 'detached' })
    await page.locator('.cards').waitFor()
    await page.waitForFunction(() => document.activeElement?.classList.contains('gear'))
    await page.close()
  })
})
