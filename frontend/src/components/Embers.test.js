import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { watchWindowActivity } from '../activity.js'
import Embers from './Embers.vue'

// The reduced-motion query as the page sees it, switched by the test.
function motionQuery(reduce) {
  const query = new EventTarget()
  query.matches = reduce
  query.set = (value) => {
    query.matches = value
    query.dispatchEvent(new Event('change'))
  }
  return query
}

describe('Embers drawing loop', () => {
  let frames
  let query

  beforeEach(() => {
    frames = new Map()
    let next = 0
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null)
    vi.spyOn(document, 'hasFocus').mockReturnValue(true)
    vi.stubGlobal('requestAnimationFrame', (fn) => (frames.set(++next, fn), next))
    vi.stubGlobal('cancelAnimationFrame', (id) => frames.delete(id))
    vi.stubGlobal('matchMedia', () => query)
  })
  afterEach(() => {
    vi.unstubAllGlobals()
    vi.restoreAllMocks()
  })

  it('runs while motion is allowed and stops for good while reduced motion is asked for', () => {
    query = motionQuery(false)
    const embers = mount(Embers)
    expect(frames.size).toBe(1)

    query.set(true)
    expect(frames.size).toBe(0)
    // A window coming to the front while motion is reduced starts nothing.
    watchWindowActivity()
    window.dispatchEvent(new Event('focus'))
    expect(frames.size).toBe(0)

    query.set(false)
    expect(frames.size).toBe(1)
    embers.unmount()
    expect(frames.size).toBe(0)
  })

  it('requests no frame at all when the page opens with reduced motion', () => {
    query = motionQuery(true)
    const embers = mount(Embers)
    expect(frames.size).toBe(0)
    embers.unmount()
  })
})
