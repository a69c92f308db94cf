import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import { artifactPath, pageAndBrowser } from './harness.js'

const env = pageAndBrowser()

describe('installing the mod on the demo back end', () => {
  it('goes from "Мод не встановлено" through the progress bar to "Готово. Можна грати!"', async () => {
    const page = await env.browser.context.newPage()
    await page.goto(`${env.server.origin}/?state=none`)
    const card = page.locator('.card.mod')
    await card.locator('h2', { hasText: 'Мод не встановлено' }).waitFor()
    // The release's version, once the page has read the release.
    await card.getByRole('button', { name: 'Встановити 0.10' }).waitFor()
    assert.match(
      await card.locator('.state').textContent(),
      /^Остання версія 0\.10 від 15 жовтня\. Вибери, що ставити: разом 7,74 ГБ/,
    )

    const install = card.getByRole('button', { name: 'Встановити 0.10' })
    await install.click()

    const progress = card.locator('.progress')
    await card.locator('.progress-text', { hasText: 'Озвучка гри: завантажую' }).waitFor()
    // What the card shows once the bar is past a fifth, read in the same turn
    // of the page as the bar: a slow machine may finish the install while the
    // test looks, but never between the bar and what it reads.
    const during = await page.waitForFunction(() => {
      const card = document.querySelector('.card.mod')
      if (!(parseFloat(card?.querySelector('.fill')?.style.width) > 20)) return null
      const sheen = card.querySelector('.progress .sheen')
      const running = getComputedStyle(sheen).animationName
      document.body.classList.add('idle')
      const idle = getComputedStyle(sheen).animationPlayState
      document.body.classList.remove('idle')
      return {
        rate: card.querySelector('.progress .rate').textContent,
        running,
        idle,
        disabled: card.querySelectorAll('.list input:disabled').length,
      }
    })
    const shown = await during.jsonValue()
    assert.match(shown.rate, /^\d+(,\d)? МБ\/с · ще \d+ (с|хв \d+ с)$/)
    assert.equal(shown.running, 'run')
    assert.equal(shown.idle, 'paused')
    assert.equal(shown.disabled, 2)
    await page.screenshot({ path: artifactPath('install-progress.png') })

    await page.locator('.toast', { hasText: 'Готово. Можна грати!' }).waitFor({ timeout: 20_000 })
    await card.locator('h2', { hasText: 'Встановлено 0.10' }).waitFor()
    assert.equal(await progress.count(), 0)
    assert.deepEqual(await card.locator('.list .status').allTextContents(), ['встановлено 0.10', 'встановлено 0.3'])
    assert.ok(await card.getByRole('button', { name: 'Грати' }).isEnabled())
    await page.screenshot({ path: artifactPath('install-done.png') })
    await page.close()
  })
})
