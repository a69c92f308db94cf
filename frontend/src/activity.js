// Whether the window is in front of the player: visible and focused. Looping
// animations and the ember canvas run only then.

const subscribers = new Set()

export function isWindowActive(doc = document) {
  return doc.visibilityState !== 'hidden' && doc.hasFocus()
}

export function onWindowActivity(subscriber) {
  subscribers.add(subscriber)
  return () => subscribers.delete(subscriber)
}

function announce(doc) {
  const active = isWindowActive(doc)
  doc.body.classList.toggle('idle', !active)
  for (const subscriber of [...subscribers]) subscriber(active)
}

// Called once when the page is mounted; every focus, blur or visibility change
// is announced, changed or not, and so is the state at the start.
export function watchWindowActivity(win = window) {
  const doc = win.document
  const update = () => announce(doc)
  win.addEventListener('focus', update)
  win.addEventListener('blur', update)
  doc.addEventListener('visibilitychange', update)
  update()
}
