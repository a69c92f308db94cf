// The back-end commands the page calls: method name, command name, and the keys
// of the argument object, filled from the method's parameters in this order.
export const COMMANDS = [
  ['getState', 'get_state'],
  ['findGame', 'find_game'],
  ['setGameDir', 'set_game_dir', 'path'],
  ['fetchManifest', 'fetch_manifest'],
  ['components', 'components'],
  ['setComponent', 'set_component', 'id', 'on'],
  ['setChannel', 'set_channel', 'beta'],
  ['acknowledge', 'acknowledge', 'id', 'kind'],
  ['apply', 'apply_components'],
  ['verify', 'verify_mod'],
  ['configureGame', 'configure_game'],
  ['play', 'play'],
  ['startPairing', 'start_pairing'],
  ['pairCode', 'pair_code', 'code'],
  ['me', 'me'],
  ['logout', 'logout'],
  ['saveSettings', 'save_settings', 'settings'],
  ['keyConflicts', 'key_conflicts', 'key'],
  ['openSite', 'open_site', 'path'],
  ['openWorkshop', 'open_workshop', 'id'],
  ['workshopUnsubscribe', 'workshop_unsubscribe'],
  ['fixLaunchFlag', 'fix_launch_flag'],
  ['fixShortcuts', 'fix_shortcuts'],
  ['relay', 'get_relay'],
]

// The ten events of the back end, in the order the page registers them.
export const EVENTS = [
  'install-progress',
  'relay',
  'vote-sent',
  'manifest',
  'paired',
  'pair-error',
  'toast',
  'bg-update',
  'components-changed',
  'launch-flag-needed',
]

export const FOLDER_PICKER_TITLE = 'Тека з «Відьмаком 3»'
