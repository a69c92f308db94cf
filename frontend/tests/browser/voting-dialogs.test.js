import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import { artifactPath, pageAndBrowser } from './harness.js'

// The two voting dialogs on the demo back end, answered as a player would.
const env = pageAndBrowser()

async function open(query) {
  const page = await env.browser.context.newPage()
  await page.goto(`${env.server.origin}/${query}`)
  await page.locator('.main').waitFor()
  return page
}

describe('the voting dialogs', () => {
  it('asks to write the launch option into the running store client and writes it', async () => {
    const page = await open('?flag=needed&store=gog')
    const dialog = page.getByRole('dialog', { name: 'Голосування з гри' })
    await dialog.waitFor()
    assert.match(await dialog.textContent(), /Лаунчер допише його в GOG Galaxy\. Для цього GOG Galaxy закриється/)
    await page.evaluate(() => document.fonts.ready)
    await page.screenshot({ path: artifactPath('dialog-launch-option.png') })

    await dialog.getByRole('button', { name: 'Закрити й дописати' }).click()
    await page.locator('.toast', { hasText: 'Параметр -debugscripts дописано в GOG Galaxy.' }).waitFor()
    assert.equal(await page.getByRole('dialog').count(), 0)
    await page.close()
  })

  it('keeps a postponed shortcut question closed when the launcher starts again', async () => {
    const page = await open('?store=unknown&cuts=none')
    const dialog = page.getByRole('dialog', { name: 'Голосування з гри' })
    await dialog.waitFor()
    assert.match(await dialog.textContent(), /може створити на робочому столі ярлик «Відьмак 3»/)
    await dialog.getByRole('button', { name: 'Запускаю через «Грати»' }).click()
    assert.equal(await page.getByRole('dialog').count(), 0)

    await page.reload()
    await page.locator('.main').waitFor()
    await page.locator('.status .text-line', { hasText: 'лаунчер стежить за грою' }).waitFor()
    assert.equal(await page.getByRole('dialog').count(), 0)
    assert.equal(await page.evaluate(() => localStorage.getItem('zornivel.shortcutsLater')), 'none')
    await page.close()
  })
})
