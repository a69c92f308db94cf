import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import { artifactPath, pageAndBrowser, screenSettled } from './harness.js'

// The first start on the demo back end, clicked through as a player would.
const env = pageAndBrowser()

async function openFirstStart(first) {
  const page = await env.browser.context.newPage()
  await page.goto(`${env.server.origin}/?first=${first}`)
  await page.locator('.confirm').waitFor()
  return page
}

const STEAM_DIR = 'D:\\SteamLibrary\\steamapps\\common\\The Witcher 3'
const GOG_DIR = 'C:\\GOG Games\\The Witcher 3 Wild Hunt GOTY'

describe('the first start', () => {
  it('offers the copies found and takes the one the player chooses', async () => {
    const page = await openFirstStart('2')
    assert.equal(await page.locator('.confirm h2').textContent(), 'Яка з цих копій ваша гра?')
    const rows = page.locator('.copy')
    assert.deepEqual(await rows.locator('.path').allTextContents(), [STEAM_DIR, GOG_DIR])
    assert.deepEqual(await rows.locator('.badge').allTextContents(), ['Steam', 'GOG'])
    assert.equal(await page.locator('.strip .gear').count(), 0, 'no settings before a folder is confirmed')
    await page.evaluate(() => document.fonts.ready)
    await page.screenshot({ path: artifactPath('first-start-two-copies.png') })

    await rows.filter({ hasText: GOG_DIR }).getByRole('button', { name: 'Ця' }).click()
    await page.locator('.cards').waitFor()
    assert.equal(await page.locator('.confirm').count(), 0)
    assert.equal(await page.locator('.strip .gear').count(), 1)
    await page.close()
  })

  it('lets the player search again and then choose the folder by hand', async () => {
    const page = await openFirstStart('0')
    assert.equal(await page.locator('.confirm h2').textContent(), 'Де лежить гра?')
    assert.equal(await page.locator('.confirm .lead code').textContent(), 'bin\\x64_dx12\\witcher3.exe')
    assert.equal(await page.locator('.copy').count(), 0)
    await page.evaluate(() => document.fonts.ready)
    await page.screenshot({ path: artifactPath('first-start-no-copy.png') })

    // The search is short: the page itself notes the busy button when it shows.
    await page.evaluate(() => {
      new MutationObserver(() => {
        const busy = [...document.querySelectorAll('.confirm button')].find((b) => b.textContent.trim() === 'Шукаю…')
        // Busy, it keeps the focus: marked unavailable rather than disabled.
        if (busy?.getAttribute('aria-disabled') === 'true') window.sawSearching = true
      }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true })
    })
    await page.getByRole('button', { name: 'Знайти ще раз' }).click()
    await page.waitForFunction(() => window.sawSearching === true)
    await page.getByRole('button', { name: 'Знайти ще раз' }).waitFor()
    assert.equal(await page.locator('.confirm').count(), 1, 'a search does not confirm a folder')

    await page.getByRole('button', { name: 'Вибрати теку гри…' }).click()
    await page.locator('.cards').waitFor()
    await page.locator('.status .text-line', { hasText: 'лаунчер стежить за грою' }).waitFor()
    await screenSettled(page)
    await page.screenshot({ path: artifactPath('first-start-folder-chosen.png') })
    await page.close()
  })
})
