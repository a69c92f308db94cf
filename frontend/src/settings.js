// Texts of the settings panel: the store client named in the launch-option
// hints and the voting switch-off question.
import { pluralForm } from './format.js'
import { storeClient } from './stores.js'

export const SAME_KEYS = 'Клавіші «за» і «проти» мають бути різні'

// A game from another store gets its launch option through Steam's wording.
export function clientName(store) {
  return storeClient(store) ?? 'Steam'
}

// Where the player adds -debugscripts by hand.
export function optionPlace(store) {
  return store === 'steam' ? 'Steam: Властивості → Параметри запуску' : clientName(store)
}

export function switchOffQuestion(pending) {
  const words = pluralForm(pending, 'голос ще не надіслано', 'голоси ще не надіслано', 'голосів ще не надіслано')
  return `${pending} ${words}. Вимкнути голосування і видалити ${pending === 1 ? 'його' : 'їх'}?`
}
