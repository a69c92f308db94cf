// The game's input keys offered for the two vote keys, and how their names are shown.

const range = (count, name) => Array.from({ length: count }, (_, i) => name(i))
const names = (list) => list.split(' ').map((k) => `IK_${k}`)

export const gameKeys = [
  ...range(26, (i) => `IK_${String.fromCharCode(65 + i)}`),
  ...range(10, (i) => `IK_${i}`),
  ...range(12, (i) => `IK_F${i + 1}`),
  ...names('Tab Space Enter CapsLock LShift LControl LAlt RShift RControl Backspace Insert Delete PageUp PageDown End'),
  ...range(10, (i) => `IK_NumPad${i}`),
  ...names('Equals Minus NumPlus NumMinus MiddleMouse Mouse4 Mouse5 Tilde LeftBracket RightBracket Semicolon Comma'),
  ...names('Period Slash'),
]

const MINUS = '\u2212'

export const keyLabels = {
  IK_Space: 'Пробіл',
  IK_Enter: 'Enter',
  IK_LShift: 'Лівий Shift',
  IK_RShift: 'Правий Shift',
  IK_LControl: 'Лівий Ctrl',
  IK_RControl: 'Правий Ctrl',
  IK_LAlt: 'Лівий Alt',
  IK_MiddleMouse: 'Коліщатко миші',
  IK_Mouse4: 'Миша 4',
  IK_Mouse5: 'Миша 5',
  IK_Tilde: '~',
  IK_LeftBracket: '[',
  IK_RightBracket: ']',
  IK_Semicolon: ';',
  IK_Comma: ',',
  IK_Period: '.',
  IK_Slash: '/',
  IK_NumPlus: 'Num +',
  IK_NumMinus: `Num ${MINUS}`,
  IK_Equals: '+',
  IK_Minus: MINUS,
}

export const actionLabels = {
  SkipCutscene: 'пропуск сцени',
  CommunityMenu: 'меню спільноти',
  Panel: 'панель',
}

const bare = (key) => String(key).replace(/^IK_/, '')

// The long label: the text of a key choice.
export function keyLabel(key) {
  if (Object.hasOwn(keyLabels, key)) return keyLabels[key]
  const rest = bare(key)
  return rest.startsWith('NumPad') ? `Num ${rest.slice('NumPad'.length)}` : rest
}

const CAP_SHORTENED = { LShift: 'Shift', LControl: 'Control', LAlt: 'Alt' }

// The short label of a key cap: the long one when it fits in 6 characters.
export function keyCap(key) {
  const label = keyLabel(key)
  if ([...label].length <= 6) return label
  const rest = bare(key)
  return CAP_SHORTENED[rest] ?? rest
}

export function actionLabel(action) {
  return Object.hasOwn(actionLabels, action) ? actionLabels[action] : action
}
