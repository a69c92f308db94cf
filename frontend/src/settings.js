// Texts and rules of the settings panel: the store client named in the
// launch-option hints, the voting switch-off question, and how a repair's
// answer is judged.
import { pluralForm } from './format.js'

export const SAME_KEYS = 'Клавіші «за» і «проти» мають бути різні'

const CLIENTS = { epic: 'Epic Games Launcher', gog: 'GOG Galaxy' }

export function clientName(store) {
  return CLIENTS[store] ?? 'Steam'
}

// Where the player adds -debugscripts by hand.
export function optionPlace(store) {
  return store === 'steam' ? 'Steam: Властивості → Параметри запуску' : clientName(store)
}

export function switchOffQuestion(pending) {
  const words = pluralForm(pending, 'голос ще не надіслано', 'голоси ще не надіслано', 'голосів ще не надіслано')
  return `${pending} ${words}. Вимкнути голосування і видалити ${pending === 1 ? 'його' : 'їх'}?`
}

// The launch-option fix answers one text either way; only these phrases mean
// the option is now in place.
export function launchFlagWritten(message) {
  const text = String(message ?? '')
  return text.includes('дописано в') || text.includes('уже є')
}
