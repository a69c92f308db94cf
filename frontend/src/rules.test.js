import { describe, expect, it } from 'vitest'
import {
  autoApplyNotice,
  checkOutcome,
  readShortcutsLater,
  shortcutAsk,
  statusLine,
  SHORTCUTS_LATER_KEY,
  writeShortcutsLater,
} from './rules.js'
import { component, memoryStorage, RELAY, release, SETTINGS, USER } from './testing/fake-api.js'

describe('statusLine', () => {
  const now = new Date(2026, 10, 20, 15, 0)
  const sentToday = new Date(2026, 10, 20, 14, 5).toISOString()
  const KNOWN = { gameKnown: true, gameConfirmed: true, gameOptions: [] }
  const line = (fields) =>
    statusLine({ ...KNOWN, relay: RELAY, bg: null, settings: SETTINGS, user: USER, ...fields }, now)
  const firstStart = (count) => ({ gameKnown: false, gameConfirmed: false, gameOptions: Array(count).fill({}) })

  it.each([
    ['no relay status yet', { relay: null }, ''],
    ['no known game', { gameKnown: false }, 'гру не знайдено: поставте «Відьмака 3» або вкажіть теку'],
    ['a first start with no copy found', firstStart(0), 'гру не знайдено: поставте «Відьмака 3» або вкажіть теку'],
    ['a first start with one copy found', firstStart(1), 'знайдено «Відьмака 3»: підтвердіть, що це ваша гра'],
    ['a first start with two copies found', firstStart(2), 'знайдено 2 копії «Відьмака 3»: виберіть вашу'],
    ['a first start with five copies found', firstStart(5), 'знайдено 5 копій «Відьмака 3»: виберіть вашу'],
    ['a watched game', {}, 'лаунчер стежить за грою'],
    ['no script log yet', { relay: { ...RELAY, log_found: false } }, 'чекаю на першу гру з модом'],
    [
      'voting off during a background download',
      { settings: { ...SETTINGS, voting: false }, bg: { state: 'downloading', version: '0.11', error: null } },
      'завантажую 0.11 у фоні · голосування з гри вимкнено',
    ],
    ['voting off', { settings: { ...SETTINGS, voting: false } }, 'голосування з гри вимкнено'],
    [
      'an update waiting for the game to close',
      { bg: { state: 'ready', version: '0.11', error: null } },
      'оновлення 0.11 встановиться, щойно гру буде закрито · лаунчер стежить за грою',
    ],
    [
      'a vote sent today',
      { relay: { ...RELAY, last_sent: sentToday } },
      'лаунчер стежить за грою · останній голос надіслано о 14:05',
    ],
    [
      'three queued votes and nobody signed in',
      { relay: { ...RELAY, queue: 3 }, user: null },
      'лаунчер стежить за грою · у черзі 3 голоси · увійди, щоб їх надіслати',
    ],
    ['one queued vote while signed in', { relay: { ...RELAY, queue: 1 } }, 'лаунчер стежить за грою · у черзі 1 голос'],
    ['five queued votes', { relay: { ...RELAY, queue: 5 } }, 'лаунчер стежить за грою · у черзі 5 голосів'],
    ['a lost sign-in', { relay: { ...RELAY, auth_lost: true } }, 'лаунчер стежить за грою · увійди знову'],
    ['settings not loaded count as voting on', { settings: null }, 'лаунчер стежить за грою'],
  ])('%s', (_, fields, expected) => {
    expect(line(fields)).toBe(expected)
  })
})

describe('shortcutAsk', () => {
  const present = [component('voice', { state: 'manual' })]
  const ask = (fields) =>
    shortcutAsk({
      relay: { ...RELAY, shortcuts: 'fix' },
      settings: SETTINGS,
      shortcutsLater: null,
      components: present,
      ...fields,
    })

  it.each([
    ['a shortcut to fix', {}, 'fix'],
    ['no game shortcut', { relay: { ...RELAY, shortcuts: 'none' } }, 'none'],
    ['shortcuts in order', { relay: { ...RELAY, shortcuts: 'ok' } }, null],
    ['a store game', { relay: { ...RELAY, shortcuts: null } }, null],
    ['no relay status', { relay: null }, null],
    ['voting off', { settings: { ...SETTINGS, voting: false } }, null],
    ['settings not loaded', { settings: null }, null],
    ['this kind postponed', { shortcutsLater: 'fix' }, null],
    ['the other kind postponed', { shortcutsLater: 'none' }, 'fix'],
    ['a voice-over switched off', { components: [component('voice', { state: 'off' })] }, null],
    ['no voice-over', { components: [component('voice', { state: 'none' }), component('video')] }, null],
  ])('%s', (_, fields, expected) => {
    expect(ask(fields)).toBe(expected)
  })
})

describe('autoApplyNotice', () => {
  const pending = (action, fields) => [component('voice', { action, ...fields }), component('video')]
  const notice = ({ force = false, auto = true, tooOld = false, busy = null, components } = {}) =>
    autoApplyNotice({
      busy,
      manifest: release({ version: '0.11', force, tooOld }),
      settings: { ...SETTINGS, auto_update: auto },
      components,
    })

  it.each([
    [
      'a forced update even with automatic updates off',
      { force: true, auto: false, components: pending('update') },
      "Обов'язкове оновлення мода до 0.11: встановлюю",
    ],
    [
      'a forced enable with update',
      { force: true, components: pending('enable_update') },
      "Обов'язкове оновлення мода до 0.11: встановлюю",
    ],
    ['the move to the beta', { components: pending('to_beta') }, 'Переходжу на нову озвучку 0.11: встановлюю'],
    [
      'a forced move to the beta',
      { force: true, components: pending('to_beta') },
      "Обов'язкове оновлення мода до 0.11: встановлюю",
    ],
    ['the beta with automatic updates off', { auto: false, components: pending('to_beta') }, null],
    ['an ordinary update', { components: pending('update') }, null],
    ['nothing pending', { force: true, components: pending(null) }, null],
    ['a switched-off pending component', { force: true, components: pending('update', { wish: false }) }, null],
    ['an acknowledgement due', { force: true, components: pending('update', { needs_ack: ['vortex'] }) }, null],
    ...['install', 'replace', 'restore', 'enable', 'disable', 'from_beta'].map((action) => [
      `the action ${action}`,
      { force: true, components: pending(action) },
      null,
    ]),
    ['a launcher too old', { force: true, tooOld: true, components: pending('update') }, null],
    ['a running installation', { force: true, busy: 'install', components: pending('update') }, null],
  ])('%s', (_, fields, expected) => {
    expect(notice(fields)).toBe(expected)
  })

  it('waits for a release and for the settings', () => {
    const components = pending('update')
    expect(autoApplyNotice({ manifest: null, settings: SETTINGS, components })).toBe(null)
    expect(autoApplyNotice({ manifest: release({ force: true }), settings: null, components })).toBe(null)
  })
})

describe('checkOutcome', () => {
  const offer = { version: '0.4.0' }
  const updates = [component('voice', { action: 'update' })]
  it.each([
    [
      'a failed release load, even with a launcher update',
      { offer, manifestErr: 'Не вдалося перевірити оновлення: x' },
      ['Не вдалося перевірити оновлення: x', true],
    ],
    ['a launcher update, even with mod updates', { offer, components: updates }, ['Вийшов лаунчер 0.4.0', false]],
    ['a mod update', { components: updates }, ['Є оновлення мода', false]],
    [
      'only a switch-off pending',
      { components: [component('voice', { action: 'disable' })] },
      ['Оновлень немає, у тебе все найновіше', false],
    ],
    ['nothing new', { components: [component('voice')] }, ['Оновлень немає, у тебе все найновіше', false]],
  ])('%s', (_, fields, expected) => {
    expect(checkOutcome({ offer: null, manifestErr: null, components: [], ...fields })).toEqual(expected)
  })
})

describe('the postponed shortcut kind in storage', () => {
  it('reads back what was written, and only the two kinds', () => {
    const storage = memoryStorage()
    expect(readShortcutsLater(storage)).toBe(null)
    writeShortcutsLater(storage, 'none')
    expect(storage.values.get(SHORTCUTS_LATER_KEY)).toBe('none')
    expect(readShortcutsLater(storage)).toBe('none')
    expect(readShortcutsLater(memoryStorage({ [SHORTCUTS_LATER_KEY]: 'later' }))).toBe(null)
  })

  it('counts storage that fails as nothing postponed and ignores a failed write', () => {
    const broken = {
      getItem: () => {
        throw new Error('denied')
      },
      setItem: () => {
        throw new Error('full')
      },
    }
    expect(readShortcutsLater(broken)).toBe(null)
    expect(() => writeShortcutsLater(broken, 'fix')).not.toThrow()
    expect(readShortcutsLater(null)).toBe(null)
  })
})
