// Contrast of the page's text against the surfaces it sits on, as WCAG 2
// measures it: colours with transparency are laid over what is behind them,
// then the relative luminances are compared.

// WCAG AA for text below the large sizes.
export const TEXT_CONTRAST = 4.5

// `#rgb`, `#rgba`, `#rrggbb`, `#rrggbbaa`, `rgb(...)` or `rgba(...)`.
export function parseColour(text) {
  const value = text.trim()
  const fn = value.match(/^rgba?\(([^)]*)\)$/)
  if (fn) {
    const [r, g, b, a = 1] = fn[1].split(/[\s,/]+/).filter(Boolean).map(Number)
    return { r, g, b, a }
  }
  let hex = value.replace(/^#/, '')
  if (hex.length <= 4) hex = [...hex].map((c) => c + c).join('')
  const [r, g, b, a = 255] = hex.match(/../g).map((pair) => parseInt(pair, 16))
  return { r, g, b, a: a / 255 }
}

function over(top, bottom) {
  const mix = (key) => top[key] * top.a + bottom[key] * (1 - top.a)
  return { r: mix('r'), g: mix('g'), b: mix('b'), a: 1 }
}

// Layers from the back to the front; the first one is opaque.
export function flatten(layers) {
  return layers.map(parseColour).reduce((behind, layer) => over(layer, behind))
}

function luminance({ r, g, b }) {
  const channel = (c) => {
    const s = c / 255
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4
  }
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)
}

export function contrast(text, layers) {
  const surface = flatten(layers)
  const shown = over(parseColour(text), surface)
  const [light, dark] = [luminance(shown), luminance(surface)].sort((x, y) => y - x)
  return (light + 0.05) / (dark + 0.05)
}

// The custom properties declared in a style sheet's text.
export function customProperties(css) {
  return Object.fromEntries([...css.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map(([, name, value]) => [name, value.trim()]))
}

// The surfaces that carry text, each over the page background and the
// brightest glow of the fog behind the semi-transparent cards.
export function surfaces(vars) {
  const behind = [vars['--bg'], '#785a322e']
  return {
    'mod card': [...behind, vars['--panel'], '#c9a35a14'],
    'profile card': [...behind, vars['--panel']],
    'settings panel': [...behind, '#16120eeb', '#c9a35a12'],
    footer: [...behind, '#00000040', '#c9a35a0d'],
    'title bar': [...behind, '#0000001a'],
    notice: [...behind, '#16120ef5'],
    dialog: [...behind, '#0000008c', '#16120ef7'],
  }
}
