import { mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import Embers from './components/Embers.vue'
import { isComposited } from './drawing.js'

afterEach(() => {
  delete document.documentElement.dataset.compositing
  vi.restoreAllMocks()
})

// A focused, visible window whose canvas records its dots and whose frames are
// counted, never run.
function frontWindow() {
  vi.spyOn(document, 'hasFocus').mockReturnValue(true)
  vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('visible')
  const dots = []
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({
    clearRect() {},
    beginPath() {},
    fillStyle: '',
    arc: (x, y) => dots.push([x, y]),
    fill() {},
  })
  const frames = vi.spyOn(window, 'requestAnimationFrame').mockReturnValue(1)
  vi.spyOn(window, 'cancelAnimationFrame').mockImplementation(() => {})
  return { dots, frames }
}

describe('drawing without compositing', () => {
  it.each([
    [undefined, true],
    ['off', false],
    ['on', true],
  ])('the root marked %s is composited: %s', (mark, composited) => {
    if (mark) document.documentElement.dataset.compositing = mark
    expect(isComposited()).toBe(composited)
  })

  it('moves the embers of a front window only where the page is composited', () => {
    const { dots, frames } = frontWindow()
    const moving = mount(Embers)
    expect([frames.mock.calls.length, dots.length]).toEqual([1, 0])
    moving.unmount()

    frames.mockClear()
    document.documentElement.dataset.compositing = 'off'
    const still = mount(Embers)
    expect(frames).not.toHaveBeenCalled()
    expect(dots.length).toBeGreaterThan(0)
    // A new size draws the still field again, at that size.
    const drawn = dots.length
    window.dispatchEvent(new Event('resize'))
    expect(dots.length).toBe(2 * drawn)
    expect(frames).not.toHaveBeenCalled()
    still.unmount()
  })
})
