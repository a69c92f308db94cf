import assert from 'node:assert/strict'
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, it } from 'node:test'
import { DIST } from './harness.js'

// The built page is what the launcher embeds: its files are checked here by kind.
const assets = readdirSync(join(DIST, 'assets'))
const named = (pattern) => assets.filter((name) => pattern.test(name))

describe('the built page', () => {
  it('holds the 86 font files of the declared faces, none inlined', () => {
    const fonts = named(/\.woff2?$/)
    assert.equal(fonts.length, 86)
    const faces = new Set(fonts.map((name) => name.replace(/-[\w-]{8}\.woff2?$/, '')))
    const expected = [
      ...['400-normal', '400-italic', '500-normal', '700-normal'].flatMap((face) =>
        ['cyrillic', 'cyrillic-ext', 'greek', 'greek-ext', 'latin', 'latin-ext', 'vietnamese'].map(
          (subset) => `alegreya-${subset}-${face}`,
        ),
      ),
      ...['500-normal', '600-normal', '700-normal'].flatMap((face) =>
        ['cyrillic', 'cyrillic-ext', 'latin', 'latin-ext', 'vietnamese'].map((subset) => `cormorant-sc-${subset}-${face}`),
      ),
    ]
    assert.deepEqual([...faces].sort(), expected.sort())
    const css = readFileSync(join(DIST, 'assets', named(/\.css$/)[0]), 'utf8')
    assert.ok(!css.includes('data:font'), 'no font inside the style sheet')
    assert.equal(css.match(/@font-face/g).length, 43)
  })

  it('has one page, seven scripts, one style sheet and the logo', () => {
    const scripts = named(/\.js$/).map((name) => name.replace(/-[\w-]{8}\.js$/, ''))
    assert.deepEqual(scripts.sort(), ['core', 'dialog', 'event', 'index', 'process', 'updater', 'window'])
    assert.deepEqual(named(/\.css$/).map((name) => name.startsWith('index-')), [true])
    assert.deepEqual(named(/\.png$/).map((name) => name.startsWith('logo-')), [true])
    assert.equal(assets.length, 86 + 7 + 1 + 1)
    assert.deepEqual(readdirSync(DIST).sort(), ['assets', 'index.html'])
  })

  it('has a page of its own language, title and mount point, with no inline script or style', () => {
    const html = readFileSync(join(DIST, 'index.html'), 'utf8')
    assert.match(html, /<html lang="uk">/)
    assert.match(html, /<title>Веларин<\/title>/)
    assert.match(html, /<meta name="color-scheme" content="dark"/)
    assert.match(html, /<script type="module" crossorigin src="\/assets\/index-[\w-]+\.js"><\/script>/)
    assert.match(html, /<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]+\.css">/)
    assert.match(html, /<body>\s*<div id="app"><\/div>\s*<\/body>/)
    assert.doesNotMatch(html, /<script>|<style|style=/)
  })
})
