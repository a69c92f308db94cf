// The field of rising embers behind the page: particles, one animation step, and
// the frame loop that draws only while the window is active, at most 15 frames
// a second: every drawn frame repaints the window behind the cards (where the
// system draws without compositing, the whole page). Clock, frames and random
// numbers come from outside, so the motion can be stepped exactly.

export const EMBER_COUNT = 32
const FRAME_60 = 1000 / 60
const FRAME_GAP = 1000 / 15
const MAX_STEP = 100

export function createParticle(random) {
  return {
    x: random(),
    y: random(),
    r: 0.4 + 1.7 * random(),
    v: 0.08 + 0.25 * random(),
    w: 6.28 * random(),
    a: 0.2 + 0.5 * random(),
  }
}

export function createParticles(random, count = EMBER_COUNT) {
  return Array.from({ length: count }, () => createParticle(random))
}

// Advances every particle by `elapsed` ms and draws the field on a W x H canvas.
export function stepEmbers(ctx, particles, { width, height, elapsed, random }) {
  const k = elapsed / FRAME_60
  ctx.clearRect(0, 0, width, height)
  for (const p of particles) {
    p.y -= (p.v / height) * 2.2 * k
    p.w += 0.012 * k
    if (p.y < -0.02) {
      p.y = 1.02
      p.x = random()
    }
    const px = (p.x + Math.sin(p.w) * 0.01) * width
    const py = p.y * height
    const flicker = 0.6 + 0.4 * Math.sin(3 * p.w)
    const opacity = p.a * flicker * Math.min(1, 1.4 * p.y)
    if (opacity <= 0) continue
    const colour = `240, ${Math.floor(150 + p.r * 30)}, 80`
    dot(ctx, px, py, 3.2 * p.r, `rgba(${colour}, ${0.18 * opacity})`)
    dot(ctx, px, py, p.r, `rgba(${colour}, ${opacity})`)
  }
}

function dot(ctx, x, y, radius, fill) {
  ctx.beginPath()
  ctx.fillStyle = fill
  ctx.arc(x, y, radius, 0, 6.28)
  ctx.fill()
}

// The frame loop. `draw(elapsed)` is called for each drawn frame.
export function createEmberLoop({ now, requestFrame, cancelFrame, draw }) {
  let pending = null
  let last = 0

  function frame(t) {
    pending = requestFrame(frame)
    if (t - last < FRAME_GAP) return
    const elapsed = Math.min(t - last, MAX_STEP)
    last = t
    draw(elapsed)
  }

  function stop() {
    if (pending !== null) cancelFrame(pending)
    pending = null
  }

  return {
    // A page coming back starts from now: the length of the pause is never drawn.
    setActive(active) {
      stop()
      if (!active) return
      last = now()
      pending = requestFrame(frame)
    },
    stop,
    get running() {
      return pending !== null
    },
  }
}
