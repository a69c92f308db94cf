import { COMMANDS, FOLDER_PICKER_TITLE } from './commands.js'

// The API object inside the launcher: every method goes through the shell's
// modules, handed in as `shell`:
//   invoke(cmd, args), listen(event, handler) -> unlisten, appWindow { minimize, close },
//   loadDialog() -> { open }, loadUpdater() -> { check }, loadProcess() -> { relaunch }
// The last three are loaded when a method first needs them.
export function createShellClient(shell) {
  const { invoke, listen, appWindow } = shell
  const once = (load) => {
    let loaded = null
    return () => (loaded ??= load())
  }
  const dialog = once(shell.loadDialog)
  const updater = once(shell.loadUpdater)
  const process = once(shell.loadProcess)

  const api = { mock: false }
  for (const [method, command, ...keys] of COMMANDS) {
    api[method] = (...values) => invoke(command, Object.fromEntries(keys.map((key, i) => [key, values[i]])))
  }

  api.pickGameDir = async () => {
    const path = await (await dialog()).open({ directory: true, title: FOLDER_PICKER_TITLE })
    return typeof path === 'string' ? api.setGameDir(path) : null
  }

  api.on = (event, handler) => listen(event, (record) => handler(record.payload))
  api.minimize = () => appWindow.minimize()
  api.close = () => appWindow.close()

  api.launcherUpdate = async () => {
    const update = await (await updater()).check()
    if (!update) return null
    return {
      version: update.version,
      install: async (onPercent) => {
        let total = 0
        let received = 0
        await update.downloadAndInstall((progress) => {
          if (progress.event === 'Started') total = progress.data?.contentLength || 0
          if (progress.event === 'Progress') {
            received += progress.data.chunkLength
            if (total) onPercent(Math.min(100, Math.round((received / total) * 100)))
          }
        })
        await (await process()).relaunch()
      },
    }
  }

  return api
}

// The shell's modules, loaded as the page needs them.
export async function buildShellClient() {
  const [core, event, win] = await Promise.all([
    import('../shell/core.js'),
    import('../shell/event.js'),
    import('../shell/window.js'),
  ])
  await core.bridge()
  return createShellClient({
    invoke: core.invoke,
    listen: event.listen,
    appWindow: win.getCurrentWindow(),
    loadDialog: () => import('../shell/dialog.js'),
    loadUpdater: () => import('../shell/updater.js'),
    loadProcess: () => import('../shell/process.js'),
  })
}
