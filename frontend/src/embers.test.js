import { describe, expect, it } from 'vitest'
import { EMBER_COUNT, createEmberLoop, createParticle, createParticles, stepEmbers } from './embers.js'

// A canvas context that records what is drawn.
function recordingContext() {
  const drawn = []
  let fill = null
  return {
    drawn,
    clears: 0,
    clearRect() {
      this.clears += 1
    },
    beginPath() {},
    set fillStyle(value) {
      fill = value
    },
    arc(x, y, r, from, to) {
      drawn.push({ x, y, r, from, to, fill })
    },
    fill() {},
  }
}

const constant = (value) => () => value
const particle = (fields) => ({ x: 0.5, y: 0.5, r: 1, v: 0.2, w: 0, a: 0.5, ...fields })

describe('particles', () => {
  it.each([
    [0, { x: 0, y: 0, r: 0.4, v: 0.08, w: 0, a: 0.2 }],
    [0.5, { x: 0.5, y: 0.5, r: 1.25, v: 0.205, w: 3.14, a: 0.45 }],
  ])('are drawn from a random source (u = %d)', (u, fields) => {
    const p = createParticle(constant(u))
    for (const [key, value] of Object.entries(fields)) expect(p[key]).toBeCloseTo(value, 10)
  })

  it('come 32 to a field', () => {
    expect(createParticles(Math.random)).toHaveLength(EMBER_COUNT)
    expect(EMBER_COUNT).toBe(32)
  })
})

describe('one step', () => {
  const size = { width: 1000, height: 500 }

  it('rises 2.2 v pixels and turns 0.012 rad per 60 Hz frame, and draws a glow and a core', () => {
    const ctx = recordingContext()
    const p = particle({ y: 0.5, v: 0.25, r: 1 })
    stepEmbers(ctx, [p], { ...size, elapsed: 1000 / 60 * 2, random: constant(0) })
    expect(p.y).toBeCloseTo(0.5 - (0.25 / 500) * 2.2 * 2, 12)
    expect(p.w).toBeCloseTo(0.024, 12)
    expect(ctx.clears).toBe(1)
    const [glow, core] = ctx.drawn
    expect([glow.r, core.r]).toEqual([3.2, 1])
    expect([glow.from, glow.to]).toEqual([0, 6.28])
    expect(glow.x).toBeCloseTo((0.5 + Math.sin(0.024) * 0.01) * 1000, 9)
    expect(core.y).toBeCloseTo(p.y * 500, 9)
    const o = 0.5 * (0.6 + 0.4 * Math.sin(3 * 0.024)) * Math.min(1, 1.4 * p.y)
    expect(core.fill).toBe(`rgba(240, 180, 80, ${o})`)
    expect(glow.fill).toBe(`rgba(240, 180, 80, ${0.18 * o})`)
  })

  it('brings a particle that left the top back just below the bottom, at a new place', () => {
    const ctx = recordingContext()
    const p = particle({ y: -0.0199, x: 0.1, v: 0.33 })
    stepEmbers(ctx, [p], { ...size, elapsed: 100, random: constant(0.75) })
    expect([p.y, p.x]).toEqual([1.02, 0.75])
  })

  it('draws nothing for a particle at the top edge or above it', () => {
    const ctx = recordingContext()
    stepEmbers(ctx, [particle({ y: 0, v: 0.08 }), particle({ y: -0.01 })], { ...size, elapsed: 16, random: constant(0) })
    expect(ctx.drawn).toEqual([])
  })

  it('keeps fractional positions whatever the canvas size', () => {
    const ctx = recordingContext()
    const p = particle({ y: 0.5, v: 0 })
    stepEmbers(ctx, [p], { width: 2000, height: 1000, elapsed: 16, random: constant(0) })
    expect(p.y).toBe(0.5)
    expect(ctx.drawn[1].y).toBe(500)
  })

  it('shades the colour by the radius', () => {
    const ctx = recordingContext()
    stepEmbers(ctx, [particle({ r: 0.4 }), particle({ r: 2.1 })], { ...size, elapsed: 0, random: constant(0) })
    expect(ctx.drawn.map((d) => d.fill.split(',')[1].trim())).toEqual(['162', '162', '213', '213'])
  })
})

// A frame loop on a hand-driven clock.
function drivenLoop() {
  let time = 0
  let nextId = 1
  const frames = new Map()
  const steps = []
  const loop = createEmberLoop({
    now: () => time,
    requestFrame: (fn) => {
      frames.set(nextId, fn)
      return nextId++
    },
    cancelFrame: (id) => frames.delete(id),
    draw: (elapsed) => steps.push(elapsed),
  })
  // Runs the pending frames at time t.
  const tick = (t) => {
    time = t
    const pending = [...frames.values()]
    frames.clear()
    pending.forEach((fn) => fn(t))
  }
  return { loop, steps, tick, pending: () => frames.size, setTime: (t) => (time = t) }
}

describe('frame loop', () => {
  it('draws at most 15 frames a second', () => {
    const { loop, steps, tick } = drivenLoop()
    loop.setActive(true)
    for (let t = 10; t <= 1050; t += 10) tick(t)
    expect(steps).toEqual(Array(15).fill(70))
  })

  it('advances by at most 100 ms in one step on a slow machine', () => {
    const { loop, steps, tick } = drivenLoop()
    loop.setActive(true)
    tick(70)
    tick(700)
    expect(steps).toEqual([70, 100])
  })

  it('pauses while the window is inactive and comes back without a jump', () => {
    const { loop, steps, tick, pending, setTime } = drivenLoop()
    loop.setActive(true)
    tick(70)
    loop.setActive(false)
    expect([loop.running, pending()]).toEqual([false, 0])
    tick(5000)
    expect(steps).toEqual([70])
    setTime(60_000)
    loop.setActive(true)
    tick(60_070)
    expect(steps).toEqual([70, 70])
  })

  it('keeps one frame pending however often the activity is announced', () => {
    const { loop, pending } = drivenLoop()
    loop.setActive(true)
    loop.setActive(true)
    loop.setActive(true)
    expect(pending()).toBe(1)
    loop.stop()
    expect(pending()).toBe(0)
  })
})
