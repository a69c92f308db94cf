import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import { artifactPath, pageAndBrowser, screenSettled } from './harness.js'

const env = pageAndBrowser()

async function openPage(query = '', viewport = { width: 1100, height: 760 }) {
  const page = await env.browser.context.newPage()
  const requests = []
  page.on('request', (request) => requests.push(request.url()))
  await page.setViewportSize(viewport)
  await page.goto(`${env.server.origin}/${query}`)
  await page.locator('.main').waitFor()
  return { page, requests }
}

const CYRILLIC = 'U+400-45F'

describe('the built page on the demo back end', () => {
  it('draws Ukrainian text in both families from its own font files, with the network shut', async () => {
    // The first-start card holds text in each of the three faces looked for.
    const { page, requests } = await openPage('?first=2')
    await page.evaluate(() => document.fonts.ready)
    const faces = await page.evaluate(() =>
      [...document.fonts]
        .filter((face) => face.status === 'loaded')
        .map(({ family, weight, style, unicodeRange }) => ({ family, weight, style, unicodeRange })),
    )
    const loaded = (family, weight) =>
      faces.some(
        (f) =>
          f.family.replaceAll('"', '') === family &&
          f.weight === weight &&
          f.style === 'normal' &&
          f.unicodeRange.includes(CYRILLIC),
      )
    assert.ok(loaded('Alegreya', '400'), `Alegreya 400 cyrillic loaded: ${JSON.stringify(faces)}`)
    assert.ok(loaded('Cormorant SC', '500'), `Cormorant SC 500 cyrillic loaded: ${JSON.stringify(faces)}`)
    assert.ok(loaded('Cormorant SC', '700'), `Cormorant SC 700 cyrillic loaded: ${JSON.stringify(faces)}`)

    const fonts = requests.filter((url) => /\.woff2?$/.test(url))
    assert.ok(fonts.some((url) => url.includes('/assets/alegreya-cyrillic-400-normal-')))
    assert.ok(fonts.some((url) => url.includes('/assets/cormorant-sc-cyrillic-500-normal-')))
    assert.ok(requests.every((url) => url.startsWith(env.server.origin)), `only the page's origin: ${requests}`)
    assert.deepEqual(env.browser.blocked, [])
    await page.close()
  })

  it('marks the demo in the title bar', async () => {
    const { page } = await openPage()
    assert.equal(await page.locator('.titlebar .ver').textContent(), 'лаунчер 0.1.6 · демо')
    await page.close()
  })

  for (const [height, compact] of [
    [740, true],
    [760, true],
    [761, false],
  ]) {
    it(`spaces the main screen ${compact ? 'compactly' : 'widely'} in a window ${height} px high`, async () => {
      const { page } = await openPage('', { width: 1100, height })
      const spacing = await page.evaluate(() => {
        const main = getComputedStyle(document.querySelector('.main'))
        const cards = getComputedStyle(document.querySelector('.cards'))
        return [main.paddingTop, cards.columnGap, cards.marginTop]
      })
      assert.deepEqual(spacing, compact ? ['12px', '14px', '12px'] : ['18px', '18px', '18px'])
      await page.close()
    })
  }

  it('shows no ember canvas when reduced motion is asked for', async () => {
    const page = await env.browser.context.newPage()
    await page.emulateMedia({ reducedMotion: 'reduce' })
    await page.goto(env.server.origin)
    await page.locator('.main').waitFor()
    assert.equal(await page.locator('canvas.embers').evaluate((el) => getComputedStyle(el).display), 'none')
    const fog = await page.evaluate(() => getComputedStyle(document.querySelector('.fog'), '::before').animationName)
    assert.equal(fog, 'none')
    await page.close()
  })

  it('keeps its background and buttons still where the launcher draws it without compositing', async () => {
    const { page } = await openPage()
    const animations = () =>
      page.evaluate(() => {
        const shine = document.createElement('button')
        shine.className = 'btn primary'
        const dot = document.createElement('span')
        dot.className = 'dot'
        const status = document.createElement('div')
        status.className = 'status live'
        status.append(dot)
        document.querySelector('.main').append(shine, status)
        const names = [
          getComputedStyle(document.querySelector('.fog'), '::before').animationName,
          getComputedStyle(document.querySelector('.fog'), '::after').animationName,
          getComputedStyle(shine, '::after').animationName,
          getComputedStyle(dot).animationName,
        ]
        shine.remove()
        status.remove()
        return names
      })
    assert.deepEqual(await animations(), ['drift', 'drift', 'shine', 'pulse'])
    await page.evaluate(() => (document.documentElement.dataset.compositing = 'off'))
    assert.deepEqual(await animations(), ['none', 'none', 'none', 'none'])
    await page.close()
  })

  it('leaves a screenshot of the main screen', async () => {
    const { page } = await openPage()
    await screenSettled(page)
    await page.screenshot({ path: artifactPath('page-demo.png') })
    await page.close()
  })
})
