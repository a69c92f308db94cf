import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import { TEXT_CONTRAST, contrast, customProperties, surfaces } from '../testing/contrast.js'

const here = dirname(fileURLToPath(import.meta.url))
const vars = customProperties(readFileSync(join(here, 'theme.css'), 'utf8'))

// The colours the page writes text in that tells the player something.
const TEXT_COLOURS = ['--parch', '--parch-dim', '--gold', '--gold-hi', '--blood-hi']

describe('the theme colours', () => {
  const cases = TEXT_COLOURS.flatMap((colour) =>
    Object.entries(surfaces(vars)).map(([surface, layers]) => [colour, surface, layers]),
  )
  it.each(cases)('%s on the %s reads at 4.5:1 or better', (colour, _, layers) => {
    expect(contrast(vars[colour], layers)).toBeGreaterThanOrEqual(TEXT_CONTRAST)
  })

  it('keeps the faint colour too faint for text, so it stays for decoration', () => {
    expect(contrast(vars['--parch-faint'], surfaces(vars)['profile card'])).toBeLessThan(2)
  })

  it('measures as WCAG does', () => {
    expect(contrast('#ffffff', ['#000000'])).toBeCloseTo(21, 5)
    expect(contrast('#777777', ['#ffffff'])).toBeCloseTo(4.48, 2)
    expect(contrast('rgba(255, 255, 255, 0.5)', ['#000', '#00000000'])).toBeCloseTo(5.28, 1)
  })
})
