import { Channel, invoke } from './core.js'

// An update the self-updater found; `rid` is the shell's handle of it.
export class Update {
  constructor({ rid, currentVersion, version, date, body, rawJson }) {
    Object.assign(this, { rid, currentVersion, version, date, body, rawJson })
  }

  // Progress arrives as { event: 'Started', data: { contentLength } },
  // { event: 'Progress', data: { chunkLength } } and { event: 'Finished' }.
  downloadAndInstall(onEvent = () => {}) {
    const channel = new Channel(onEvent)
    return invoke('plugin:updater|download_and_install', { rid: this.rid, onEvent: channel })
  }
}

// Answers null when the launcher is current, else the update.
export async function check() {
  const found = await invoke('plugin:updater|check', {})
  return found ? new Update(found) : null
}
