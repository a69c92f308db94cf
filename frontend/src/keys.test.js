import { describe, expect, it } from 'vitest'
import { actionLabel, gameKeys, keyCap, keyLabel } from './keys.js'

describe('gameKeys', () => {
  it('lists the 87 offered keys once each, from IK_A to IK_Slash', () => {
    expect(gameKeys).toHaveLength(87)
    expect(new Set(gameKeys).size).toBe(87)
    expect(gameKeys[0]).toBe('IK_A')
    expect(gameKeys.at(-1)).toBe('IK_Slash')
    expect(gameKeys.slice(25, 27)).toEqual(['IK_Z', 'IK_0'])
    expect(gameKeys.slice(47, 49)).toEqual(['IK_F12', 'IK_Tab'])
    expect(gameKeys.slice(62, 64)).toEqual(['IK_End', 'IK_NumPad0'])
    expect(gameKeys.slice(72, 74)).toEqual(['IK_NumPad9', 'IK_Equals'])
  })

  it('offers no arrows, Escape, Home or right Alt', () => {
    for (const key of ['IK_Up', 'IK_Down', 'IK_Left', 'IK_Right', 'IK_Escape', 'IK_Home', 'IK_RAlt']) {
      expect(gameKeys).not.toContain(key)
    }
  })
})

describe('key captions', () => {
  it.each([
    // key, label, cap
    ['IK_A', 'A', 'A'],
    ['IK_F11', 'F11', 'F11'],
    ['IK_Space', 'Пробіл', 'Пробіл'],
    ['IK_Enter', 'Enter', 'Enter'],
    ['IK_CapsLock', 'CapsLock', 'CapsLock'],
    ['IK_PageDown', 'PageDown', 'PageDown'],
    ['IK_PageUp', 'PageUp', 'PageUp'],
    ['IK_Insert', 'Insert', 'Insert'],
    ['IK_Backspace', 'Backspace', 'Backspace'],
    ['IK_NumPad0', 'Num 0', 'Num 0'],
    ['IK_NumPad7', 'Num 7', 'Num 7'],
    ['IK_LShift', 'Лівий Shift', 'Shift'],
    ['IK_RShift', 'Правий Shift', 'RShift'],
    ['IK_LControl', 'Лівий Ctrl', 'Control'],
    ['IK_RControl', 'Правий Ctrl', 'RControl'],
    ['IK_LAlt', 'Лівий Alt', 'Alt'],
    ['IK_MiddleMouse', 'Коліщатко миші', 'MiddleMouse'],
    ['IK_Mouse4', 'Миша 4', 'Миша 4'],
    ['IK_Equals', '+', '+'],
    ['IK_Minus', '\u2212', '\u2212'],
    ['IK_NumMinus', 'Num \u2212', 'Num \u2212'],
    ['IK_NumPlus', 'Num +', 'Num +'],
    ['IK_Tilde', '~', '~'],
    ['IK_Home', 'Home', 'Home'],
    ['IK_Pad_DigitRight', 'Pad_DigitRight', 'Pad_DigitRight'],
  ])('%s reads %s on a choice and %s on a cap', (key, label, cap) => {
    expect(keyLabel(key)).toBe(label)
    expect(keyCap(key)).toBe(cap)
  })

  it('gives every offered key a label and a cap of its own', () => {
    expect(new Set(gameKeys.map(keyLabel)).size).toBe(87)
    expect(new Set(gameKeys.map(keyCap)).size).toBe(87)
  })
})

describe('actionLabel', () => {
  it.each([
    ['SkipCutscene', 'пропуск сцени'],
    ['CommunityMenu', 'меню спільноти'],
    ['Panel', 'панель'],
    ['GI_AxisLeftY', 'GI_AxisLeftY'],
    ['toString', 'toString'],
  ])('%s is %s', (action, label) => {
    expect(actionLabel(action)).toBe(label)
  })
})
