// Whether the window is in front of the player: visible and focused. Looping
// animations and the ember canvas run only then, and only while the player
// has touched the page (pointer, keys, wheel) within the last 30 s: a page
// left alone in front rests too, so that it costs nothing while nothing
// happens.

export const REST_AFTER = 30_000
const TOUCHES = ['pointermove', 'pointerdown', 'keydown', 'wheel']

const subscribers = new Set()

export function isWindowActive(doc = document) {
  return doc.visibilityState !== 'hidden' && doc.hasFocus()
}

export function onWindowActivity(subscriber) {
  subscribers.add(subscriber)
  return () => subscribers.delete(subscriber)
}

function announce(doc, resting) {
  const active = isWindowActive(doc) && !resting
  doc.body.classList.toggle('idle', !active)
  for (const subscriber of [...subscribers]) subscriber(active)
}

// Called once when the page is mounted; every focus, blur or visibility change
// is announced, changed or not, and so is the state at the start; a page that
// starts or ends resting is announced once.
export function watchWindowActivity(win = window) {
  const doc = win.document
  let resting = false
  let timer = null
  const rest = () => {
    resting = true
    announce(doc, resting)
  }
  const restLater = () => {
    clearTimeout(timer)
    timer = setTimeout(rest, REST_AFTER)
  }
  const update = () => {
    resting = false
    restLater()
    announce(doc, resting)
  }
  const touched = () => {
    restLater()
    if (resting) update()
  }
  win.addEventListener('focus', update)
  win.addEventListener('blur', update)
  doc.addEventListener('visibilitychange', update)
  for (const kind of TOUCHES) win.addEventListener(kind, touched, { passive: true, capture: true })
  update()
  return () => {
    clearTimeout(timer)
    win.removeEventListener('focus', update)
    win.removeEventListener('blur', update)
    doc.removeEventListener('visibilitychange', update)
    for (const kind of TOUCHES) win.removeEventListener(kind, touched, { capture: true })
  }
}
