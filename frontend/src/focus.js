// Keyboard focus for the page's parts: a dialog keeps Tab and Shift+Tab among
// its own controls, a part that takes the focus gives it back to where it was
// once it goes, and a control that a render takes away hands the focus on
// instead of dropping it to the page's body.
import { onBeforeUpdate, onUpdated } from 'vue'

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

// The control a screen offers first: a copy to take or its main action, else
// its first control.
export function mainControl(root) {
  if (!root) return null
  return root.querySelector('.copy .btn:not(:disabled), .actions .btn:not(:disabled)') ?? tabStops(root)[0] ?? null
}

// Whether the focus is nowhere: on the body, as after its element was removed.
export const focusDropped = (doc = document) => !doc.activeElement || doc.activeElement === doc.body

// Takes the focus into `root` and answers a function that gives it back to the
// element that had it, when that element can still take it, else to
// `fallback()` (a part that opened by itself had the focus from nowhere).
export function takeFocus(root, fallback = () => null) {
  const doc = root.ownerDocument
  const before = doc.activeElement
  root.focus({ preventScroll: true })
  return () => {
    if (before && before !== doc.body && before.isConnected) {
      if (doc.activeElement !== before) before.focus({ preventScroll: true })
    } else if (focusDropped(doc)) {
      fallback()?.focus()
    }
  }
}

// For a component: when one of its renders removes the control that has the
// focus, the focus goes to `replacement()` (an element of the new render),
// else to the first control left in `root` (a template ref).
export function keepFocusOnRender(root, replacement = () => null) {
  let held = null
  onBeforeUpdate(() => {
    const active = document.activeElement
    held = root.value && active !== root.value && root.value.contains(active) ? active : null
  })
  onUpdated(() => {
    const lost = held
    held = null
    if (!lost || lost.isConnected || !root.value || !focusDropped(root.value.ownerDocument)) return
    ;(replacement() ?? tabStops(root.value)[0])?.focus()
  })
}
