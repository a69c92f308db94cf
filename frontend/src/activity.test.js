import { afterEach, describe, expect, it, vi } from 'vitest'
import { REST_AFTER, isWindowActive, onWindowActivity, watchWindowActivity } from './activity.js'

afterEach(() => {
  vi.restoreAllMocks()
  vi.useRealTimers()
})

function setWindow({ focused, hidden }) {
  vi.spyOn(document, 'hasFocus').mockReturnValue(focused)
  vi.spyOn(document, 'visibilityState', 'get').mockReturnValue(hidden ? 'hidden' : 'visible')
}

describe('window activity', () => {
  it.each([
    [true, false, true],
    [false, false, false],
    [true, true, false],
  ])('focused %s, hidden %s: active %s', (focused, hidden, active) => {
    setWindow({ focused, hidden })
    expect(isWindowActive()).toBe(active)
  })

  it('marks the body idle and tells every subscriber on each focus, blur and visibility change', () => {
    const seen = []
    const leave = onWindowActivity((active) => seen.push(active))
    setWindow({ focused: true, hidden: false })
    const stop = watchWindowActivity()
    expect(document.body.classList.contains('idle')).toBe(false)

    setWindow({ focused: false, hidden: false })
    window.dispatchEvent(new Event('blur'))
    expect(document.body.classList.contains('idle')).toBe(true)
    window.dispatchEvent(new Event('blur'))

    setWindow({ focused: true, hidden: true })
    document.dispatchEvent(new Event('visibilitychange'))
    setWindow({ focused: true, hidden: false })
    window.dispatchEvent(new Event('focus'))
    expect(document.body.classList.contains('idle')).toBe(false)
    expect(seen).toEqual([true, false, false, false, true])

    leave()
    window.dispatchEvent(new Event('blur'))
    expect(seen).toHaveLength(5)
    stop()
  })

  it('rests once the page has not been touched for a while, and wakes at the next touch', () => {
    vi.useFakeTimers()
    const seen = []
    const leave = onWindowActivity((active) => seen.push(active))
    setWindow({ focused: true, hidden: false })
    const stop = watchWindowActivity()
    vi.advanceTimersByTime(REST_AFTER - 1000)
    window.dispatchEvent(new Event('pointermove'))
    vi.advanceTimersByTime(REST_AFTER - 1000)
    expect([seen, document.body.classList.contains('idle')]).toEqual([[true], false])

    vi.advanceTimersByTime(1000)
    expect([seen, document.body.classList.contains('idle')]).toEqual([[true, false], true])
    window.dispatchEvent(new Event('keydown'))
    window.dispatchEvent(new Event('pointermove'))
    expect([seen, document.body.classList.contains('idle')]).toEqual([[true, false, true], false])
    leave()
    stop()
  })
})
