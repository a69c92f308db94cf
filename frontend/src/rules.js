// The application's rules that depend only on the values it holds: what the
// footer says, when a dialog asks, what an update check tells the player and
// when a release installs by itself.
import { formatWhen, pluralForm } from './format.js'

export const SHORTCUTS_LATER_KEY = 'zornivel.shortcutsLater'
const SHORTCUT_KINDS = ['fix', 'none']

// Pending actions that may install without the player pressing anything.
export const AUTO_APPLY_ACTIONS = ['update', 'enable_update', 'to_beta']

// The voice-over is in the game's `mods`, installed by the launcher or by hand.
export const voicePresent = (components) =>
  (components ?? []).some((c) => c.id === 'voice' && (c.state === 'ours' || c.state === 'manual'))

export function isGameKnown(gameConfirmed, game) {
  return Boolean(gameConfirmed) && game?.status !== 'missing'
}

function backgroundPart(bg) {
  if (bg?.state === 'downloading') return `завантажую ${bg.version} у фоні`
  if (bg?.state === 'ready') return `оновлення ${bg.version} встановиться, щойно гру буде закрито`
  return ''
}

// What the footer says while the first-start card offers the copies found.
function copiesFound(count) {
  if (count === 1) return 'знайдено «Відьмака 3»: підтвердіть, що це ваша гра'
  return `знайдено ${count} ${pluralForm(count, 'копію', 'копії', 'копій')} «Відьмака 3»: виберіть вашу`
}

// The footer's status line.
export function statusLine({ relay, gameKnown, gameConfirmed, gameOptions, bg, settings, user }, now = new Date()) {
  if (!relay) return ''
  if (!gameConfirmed && gameOptions?.length) return copiesFound(gameOptions.length)
  if (!gameKnown) return 'гру не знайдено: поставте «Відьмака 3» або вкажіть теку'
  const parts = [backgroundPart(bg)].filter(Boolean)
  if (settings && settings.voting === false) return [...parts, 'голосування з гри вимкнено'].join(' · ')
  parts.push(relay.log_found ? 'лаунчер стежить за грою' : 'чекаю на першу гру з модом')
  if (relay.last_sent) parts.push(`останній голос надіслано ${formatWhen(relay.last_sent, now)}`)
  if (relay.queue > 0) {
    parts.push(`у черзі ${relay.queue} ${pluralForm(relay.queue, 'голос', 'голоси', 'голосів')}`)
    if (!user) parts.push('увійди, щоб їх надіслати')
  }
  if (relay.auth_lost) parts.push('увійди знову')
  return parts.join(' · ')
}

// The kind of shortcut dialog to show ("fix" or "none"), or null.
export function shortcutAsk({ relay, settings, shortcutsLater, components }) {
  const kind = relay?.shortcuts
  if (settings?.voting !== true || !SHORTCUT_KINDS.includes(kind) || shortcutsLater === kind) return null
  return voicePresent(components) ? kind : null
}

// The notice of an installation the page starts by itself, or null when the
// release waits for the player.
export function autoApplyNotice({ busy, manifest, settings, components }) {
  if (busy || !manifest || manifest.launcher_too_old || !settings) return null
  const pending = (components ?? []).filter((c) => c.action)
  if (!pending.length) return null
  const automatic = (c) => c.wish && AUTO_APPLY_ACTIONS.includes(c.action) && !c.needs_ack?.length
  if (!pending.every(automatic)) return null
  const release = manifest.manifest ?? {}
  if (release.force) return `Обов'язкове оновлення мода до ${release.version}: встановлюю`
  if (settings.auto_update && pending.some((c) => c.action === 'to_beta')) {
    return `Переходжу на нову озвучку ${release.version}: встановлюю`
  }
  return null
}

// What the player's own update check tells: [text, bad].
export function checkOutcome({ offer, manifestErr, components }) {
  if (manifestErr) return [manifestErr, true]
  if (offer) return [`Вийшов лаунчер ${offer.version}`, false]
  if ((components ?? []).some((c) => c.action && c.action !== 'disable')) return ['Є оновлення мода', false]
  return ['Оновлень немає, у тебе все найновіше', false]
}

// The launch-option fix answers one text either way; only these two wordings
// mean the option is now in place.
export function launchFlagFixed(text) {
  return typeof text === 'string' && (text.includes('дописано в') || text.includes('уже є'))
}

// The postponed shortcut-dialog kind kept between runs; unreadable storage
// counts as none, a failed write is ignored.
export function readShortcutsLater(storage) {
  try {
    const kind = storage?.getItem(SHORTCUTS_LATER_KEY)
    return SHORTCUT_KINDS.includes(kind) ? kind : null
  } catch {
    return null
  }
}

export function writeShortcutsLater(storage, kind) {
  try {
    storage?.setItem(SHORTCUTS_LATER_KEY, kind)
  } catch {
    // The dialog then asks again on the next run.
  }
}
