import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import { artifactPath, openDemo, pageAndBrowser, screenSettled } from './harness.js'

// Signing in and changing the vote keys on the demo back end, as a player would.
// A queue given in the address keeps the demo's simulated votes out of the way.
const env = pageAndBrowser()

const screenshot = async (page, name) => {
  await screenSettled(page)
  await page.screenshot({ path: artifactPath(name) })
}

describe('the profile card', () => {
  it('signs the player in with a code typed from the site', async () => {
    const page = await openDemo(env, '?user=0&queue=3')
    const card = page.locator('.profile')
    assert.equal(await card.locator('h2').textContent(), 'Ти ще не увійшов')

    await card.getByRole('button', { name: 'або ввести код' }).click()
    const field = card.getByPlaceholder('ABCD-EFGH')
    assert.ok(await field.evaluate((el) => el === document.activeElement), 'the code field takes the focus')
    await field.fill('abc-12')
    await card.getByRole('button', { name: 'Увійти', exact: true }).click()
    await card.locator('.warn', { hasText: 'Код має вигляд ABCD-EFGH' }).waitFor()
    await screenshot(page, 'profile-code-refused.png')

    await field.fill('  wxyz-1234 ')
    await field.press('Enter')
    await page.locator('.toast', { hasText: 'Привіт, Лісова Мавка!' }).waitFor()
    await card.locator('.who-name', { hasText: 'Лісова Мавка' }).waitFor()
    await card.locator('.site-votes b', { hasText: '137' }).waitFor()
    assert.equal(await card.locator('.warn').count(), 0, 'the refusal is gone')
    assert.equal(await card.getByRole('button', { name: 'Вийти' }).count(), 1)
    assert.deepEqual(await card.locator('.tile b').allTextContents(), ['137', '№12', '128', '17'])
    await screenshot(page, 'profile-signed-in-by-code.png')
    await page.close()
  })
})

describe('the settings panel', () => {
  it('warns of a key the game already uses, refuses equal keys, and saves a good choice', async () => {
    const page = await openDemo(env, '?queue=3')
    await page.locator('.strip .gear').click()
    const panel = page.locator('.panel')
    await panel.waitFor()
    const like = panel.getByLabel('Голос «за»', { exact: true })
    const dislike = panel.getByLabel('Голос «проти»', { exact: true })

    await like.selectOption({ label: 'S' })
    await panel.locator('.key-warn', { hasText: 'У грі ця клавіша вже має дію: пропуск сцени' }).waitFor()
    assert.equal(await panel.locator('.key-row kbd').first().textContent(), 'S')
    await screenshot(page, 'settings-key-conflict.png')

    await dislike.selectOption({ label: 'S' })
    await panel.locator('.save-error', { hasText: 'Клавіші «за» і «проти» мають бути різні' }).waitFor()
    await screenshot(page, 'settings-equal-keys.png')

    await dislike.selectOption({ label: 'Num 7' })
    await panel.locator('.save-error').waitFor({ state: 'detached' })
    await panel.getByRole('button', { name: 'Готово' }).click()
    const keys = page.locator('.profile .how-keys kbd')
    await keys.first().waitFor()
    assert.deepEqual(await keys.allTextContents(), ['S', 'Num 7'], 'the profile card shows the saved keys')
    await page.close()
  })

  it('switches voting off only after the player agrees to drop the waiting votes', async () => {
    const page = await openDemo(env, '?queue=3')
    await page.locator('.strip .gear').click()
    const panel = page.locator('.panel')
    const voting = panel.locator('.switch', { hasText: 'Голосування з гри' })
    await voting.locator('.track').click()
    const question = panel.locator('.ask-off')
    assert.equal(
      await question.locator('p').textContent(),
      '3 голоси ще не надіслано. Вимкнути голосування і видалити їх?',
    )
    assert.ok(await voting.locator('input').isChecked(), 'the switch stays on while the question is open')
    await screenshot(page, 'settings-voting-off-question.png')

    await question.getByRole('button', { name: 'Вимкнути' }).click()
    await page.locator('.strip .status', { hasText: 'голосування з гри вимкнено' }).waitFor()
    assert.equal(await voting.locator('input').isChecked(), false)
    assert.equal(await panel.getByLabel('Голос «за»', { exact: true }).isDisabled(), true)
    await page.close()
  })
})
