// The script the launcher places into every page it loads, before any page script
// runs. It holds the run's invoke key and the address of the command channel
// (the host replaces the two placeholders below), carries calls to the shell and
// answers from it, and turns presses on the title
// bar's drag area into window moves. The page reaches it only through
// window.__ZV_INTERNALS__; the key never leaves this closure.
;(() => {
  if (window.__ZV_INTERNALS__) return
  const INVOKE_KEY = '__ZV_INVOKE_KEY__'
  const CHANNEL = '__ZV_IPC_CHANNEL__'

  const callbacks = new Map()

  function randomId() {
    const id = crypto.getRandomValues(new Uint32Array(1))[0]
    return callbacks.has(id) ? randomId() : id
  }

  function transformCallback(callback, once = false) {
    const id = randomId()
    callbacks.set(id, (data) => {
      if (once) callbacks.delete(id)
      if (callback) callback(data)
    })
    return id
  }

  function unregisterCallback(id) {
    callbacks.delete(id)
  }

  // The shell calls back through this: command answers over the host message
  // channel, events, and channel messages.
  function runCallback(id, data) {
    const callback = callbacks.get(id)
    if (callback) callback(data)
    else console.warn(`[zornivel] no callback ${id}`)
  }

  const isBytes = (payload) => payload instanceof ArrayBuffer || ArrayBuffer.isView(payload)

  async function readAnswer(response) {
    const type = response.headers.get('Content-Type') || ''
    if (type.startsWith('application/json')) return response.json()
    if (type.startsWith('text/plain')) return response.text()
    return response.arrayBuffer()
  }

  function postToHost(message) {
    const text = JSON.stringify(message)
    if (window.chrome && window.chrome.webview) window.chrome.webview.postMessage(text)
    else if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc)
      window.webkit.messageHandlers.ipc.postMessage(text)
    else throw new Error('no host message channel')
  }

  let hostMessagesOnly = false

  async function send(cmd, callback, error, payload, options) {
    if (!hostMessagesOnly) {
      let response
      try {
        response = await fetch(`${CHANNEL}/${encodeURIComponent(cmd)}`, {
          method: 'POST',
          body: isBytes(payload) ? payload : JSON.stringify(payload),
          headers: {
            ...(options && options.headers),
            'Content-Type': isBytes(payload) ? 'application/octet-stream' : 'application/json',
            'Zv-Callback': String(callback),
            'Zv-Error': String(error),
            'Zv-Invoke-Key': INVOKE_KEY,
          },
        })
      } catch (failure) {
        console.warn('[zornivel] IPC POST failed, using the host message channel from now on', failure)
        hostMessagesOnly = true
      }
      if (response) {
        const ok = response.headers.get('Zv-Ipc-Response') === 'ok'
        let answer
        try {
          answer = await readAnswer(response)
        } catch (failure) {
          runCallback(error, String(failure))
          return
        }
        runCallback(ok ? callback : error, answer)
        return
      }
    }
    postToHost({ cmd, callback, error, payload, options, invokeKey: INVOKE_KEY })
  }

  function invoke(cmd, payload = {}, options) {
    return new Promise((resolve, reject) => {
      const callback = transformCallback((answer) => {
        unregisterCallback(error)
        resolve(answer)
      }, true)
      const error = transformCallback((failure) => {
        unregisterCallback(callback)
        reject(failure)
      }, true)
      send(cmd, callback, error, payload, options).catch((failure) => {
        unregisterCallback(callback)
        unregisterCallback(error)
        reject(failure)
      })
    })
  }

  const internals = Object.freeze({
    invoke,
    transformCallback,
    unregisterCallback,
    runCallback,
    metadata: Object.freeze({ currentWindow: Object.freeze({ label: 'main' }) }),
  })
  Object.defineProperty(window, '__ZV_INTERNALS__', { value: internals })

  // Drag area: a press on an element marked with data-zv-drag-region moves the
  // window, a double press toggles its maximised size.
  const CLICKABLE_TAGS = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY'])
  const CLICKABLE_ROLES = new Set(['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option'])
  const ATTRIBUTE = 'data-zv-drag-region'

  function isClickable(el) {
    if (CLICKABLE_TAGS.has(el.tagName)) return true
    const editable = el.getAttribute('contenteditable')
    if (editable !== null && editable !== 'false') return true
    const tabindex = el.getAttribute('tabindex')
    if (tabindex !== null && tabindex !== '-1') return true
    return CLICKABLE_ROLES.has(el.getAttribute('role'))
  }

  function startsDrag(event) {
    for (const el of event.composedPath()) {
      if (!(el instanceof Element)) break
      const value = el.getAttribute(ATTRIBUTE)
      if (value === null) {
        if (isClickable(el)) return false
        continue
      }
      if (value === 'false') return false
      if (value === 'deep') return true
      return (value === '' || value === 'true') && el === event.target
    }
    return false
  }

  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2) || !startsDrag(event)) return
    event.preventDefault()
    event.stopImmediatePropagation()
    const operation = event.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging'
    invoke(`plugin:window|${operation}`, { label: internals.metadata.currentWindow.label })
  })
})()
