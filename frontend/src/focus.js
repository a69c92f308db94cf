// Keyboard focus for the page's modal parts: a dialog keeps Tab and Shift+Tab
// among its own controls, and a part that takes the focus gives it back to
// where it was once it goes.

const FOCUSABLE = 'button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])'

// The controls of `root` that Tab can reach, in document order.
export function tabStops(root) {
  return [...root.querySelectorAll(FOCUSABLE)].filter(
    (el) => !el.disabled && !el.closest('[hidden], [inert]') && el.getClientRects().length > 0,
  )
}

// Moves the focus for a Tab key press inside `root`: from the last control to
// the first, from the first (or from anywhere outside the controls) backwards
// to the last. Answers whether it moved the focus itself.
export function keepTabInside(event, root) {
  if (event.key !== 'Tab') return false
  const stops = tabStops(root)
  const active = root.ownerDocument.activeElement
  const at = stops.indexOf(active)
  let next = null
  if (stops.length === 0) next = root
  else if (event.shiftKey && at <= 0) next = stops[stops.length - 1]
  else if (!event.shiftKey && (at === -1 ? !root.contains(active) : at === stops.length - 1)) next = stops[0]
  if (!next) return false
  event.preventDefault()
  next.focus()
  return true
}

// Takes the focus into `root` and answers a function that gives it back to the
// element that had it, when that element can still take it.
export function takeFocus(root) {
  const doc = root.ownerDocument
  const before = doc.activeElement
  root.focus({ preventScroll: true })
  return () => {
    if (before && before !== doc.body && before.isConnected && doc.activeElement !== before) {
      before.focus({ preventScroll: true })
    }
  }
}
