// The app interface of a webxdc app window, served as /webxdc.js with its four template
// values filled in. It speaks to the shell only through the window's command channel. The
// build makes one script of it and of what it imports.
import { needsPlayableAddress, readPlayableAddress, startWhenPlayable } from '../../src/message/mediaAddress'

;(() => {
  'use strict'
  const bridge = window.__avelin
  const invoke = (cmd, args) => bridge.invoke(cmd, args)
  const decoder = new TextDecoder()
  const selfAddr = decoder.decode(new Uint8Array([__TEMPLATE_SELFADDR__]))
  const selfName = decoder.decode(new Uint8Array([__TEMPLATE_SELFNAME__]))
  const sendUpdateInterval = __TEMPLATE_SEND_UPDATE_INTERVAL__
  const sendUpdateMaxSize = __TEMPLATE_SEND_UPDATE_MAX_SIZE__

  let updateListener = null
  let lastKnownSerial = 0
  let pendingResolve = null
  let running = false
  let again = false
  let realtime = null

  const innerOnStatusUpdate = async () => {
    const text = await invoke('get_webxdc_updates', { lastKnownSerial })
    const updates = JSON.parse(text)
    for (const update of updates) {
      lastKnownSerial = update.max_serial
      updateListener(update)
    }
    if (pendingResolve) {
      const resolve = pendingResolve
      pendingResolve = null
      resolve()
    }
  }

  const onStatusUpdate = async () => {
    if (running) {
      again = true
      return
    }
    running = true
    try {
      do {
        again = false
        if (updateListener) await innerOnStatusUpdate()
      } while (again)
    } catch (error) {
      console.error('fetching status updates failed:', error)
    } finally {
      running = false
    }
  }

  class RealtimeListener {
    constructor(send, leave) {
      this._send = send
      this._leave = leave
      this.listener = null
      this.trashed = false
    }
    setListener(listener) {
      this.listener = listener
    }
    send(data) {
      if (!(data instanceof Uint8Array)) throw new Error('realtime listener data must be a Uint8Array')
      if (this.trashed) throw new Error('realtime listener is trashed and can no longer be used')
      this._send(Array.from(data))
    }
    leave() {
      this.trashed = true
      this._leave()
    }
    is_trashed() {
      return this.trashed
    }
  }

  const channel = new bridge.Channel((message) => {
    if (!message || typeof message !== 'object') return
    if (message.event === 'status') {
      onStatusUpdate()
    } else if (message.event === 'realtimePacket') {
      if (realtime && !realtime.trashed && typeof realtime.listener === 'function') {
        realtime.listener(new Uint8Array(message.data))
      }
    }
  })
  invoke('register_webxdc_channel', { channel }).catch((e) => console.error('register_webxdc_channel failed:', e))

  const blobToBase64 = (blob) =>
    new Promise((resolve, reject) => {
      const reader = new FileReader()
      reader.onload = () => {
        const url = String(reader.result)
        resolve(url.slice(url.indexOf(';base64,') + ';base64,'.length))
      }
      reader.onerror = () => reject(reader.error)
      reader.readAsDataURL(blob)
    })

  const sendToChat = async (content) => {
    if (!content.file && !content.text) {
      throw 'Error from sendToChat: Invalid empty message, at least one of text or file should be provided'
    }
    let file = null
    if (content.file) {
      const f = content.file
      if (!f.name) throw 'file name is missing'
      const given = ['blob', 'base64', 'plainText'].filter((k) => Object.prototype.hasOwnProperty.call(f, k))
      if (given.length > 1) throw 'you can only set one of `blob`, `base64` or `plainText`, not multiple ones'
      let base64
      if (f.blob instanceof Blob) base64 = await blobToBase64(f.blob)
      else if (typeof f.base64 === 'string') base64 = f.base64
      else if (typeof f.plainText === 'string') base64 = await blobToBase64(new Blob([f.plainText]))
      else throw 'data is not set or wrong format, set one of `blob`, `base64` or `plainText`, see webxdc documentation for sendToChat'
      file = { fileName: f.name, fileContent: base64 }
    }
    const options = { file }
    if (content.text !== undefined) options.text = content.text
    await invoke('webxdc_send_to_chat', { options })
  }

  const importFiles = (filter) => {
    const input = document.createElement('input')
    input.type = 'file'
    input.accept = [...(filter.extensions || []), ...(filter.mimeTypes || [])].join(',')
    input.multiple = filter.multiple === true
    input.style.display = 'none'
    const chosen = new Promise((resolve) => {
      input.onchange = () => {
        const files = Array.from(input.files || [])
        input.remove()
        resolve(files)
      }
    })
    document.body.appendChild(input)
    input.click()
    return chosen
  }

  window.webxdc = {
    selfAddr,
    selfName,
    sendUpdateInterval,
    sendUpdateMaxSize,
    sendUpdate(update, description) {
      if (description !== undefined) console.warn('sendUpdate: the description parameter is deprecated')
      invoke('send_webxdc_update', { statusUpdate: update }).catch((e) => console.error('sendUpdate failed:', e))
    },
    setUpdateListener(listener, serial = 0) {
      lastKnownSerial = serial
      updateListener = listener
      const promise = new Promise((resolve) => {
        pendingResolve = resolve
      })
      onStatusUpdate()
      return promise
    },
    getAllUpdates() {
      console.error(
        'getAllUpdates is deprecated and will be removed in the future, it also returns an empty array now, so you really should use setUpdateListener instead.'
      )
      return Promise.resolve([])
    },
    joinRealtimeChannel() {
      if (realtime && !realtime.trashed) throw new Error('realtime listener already exists')
      realtime = new RealtimeListener(
        (data) => {
          invoke('send_webxdc_realtime_data', { data }).catch(() => {})
        },
        () => {
          invoke('leave_webxdc_realtime_channel', {}).catch(() => {})
        }
      )
      invoke('join_webxdc_realtime_channel', {}).catch(() => {})
      return realtime
    },
    sendToChat,
    importFiles,
  }
})()

// The program's engine plays no sound or film from the app's own scheme (see mediaAddress),
// though pages, pictures and fetches read it: the app's own media files are handed to the
// player as data or blob addresses, read once each.
;(() => {
  'use strict'
  if (typeof HTMLMediaElement === 'undefined') return
  const addresses = new Map()
  const own = (value) => {
    try {
      const href = new URL(String(value), document.baseURI).href
      return needsPlayableAddress(href) ? href : null
    } catch {
      return null
    }
  }
  const playable = (href) => {
    let address = addresses.get(href)
    if (!address) {
      address = readPlayableAddress(href)
      addresses.set(href, address)
    }
    return address
  }
  const wanted = new WeakMap()
  const hand = (el, value, set) => {
    const href = own(value)
    wanted.set(el, href)
    if (!href) return set(value)
    void playable(href).then((address) => {
      if (wanted.get(el) !== href) return
      set(address)
      const media = el instanceof HTMLSourceElement ? el.parentElement : el
      // a new source of an element that already chose one is read only by a new load
      if (el instanceof HTMLSourceElement && media instanceof HTMLMediaElement) media.load()
      if (media instanceof HTMLMediaElement && media.autoplay) startWhenPlayable(media)
    })
  }
  const setAttribute = Element.prototype.setAttribute
  const isMedia = (el) => el instanceof HTMLMediaElement || el instanceof HTMLSourceElement
  for (const proto of [HTMLMediaElement.prototype, HTMLSourceElement.prototype]) {
    const src = Object.getOwnPropertyDescriptor(proto, 'src')
    Object.defineProperty(proto, 'src', {
      configurable: true,
      enumerable: src.enumerable,
      get() {
        return src.get.call(this)
      },
      set(value) {
        hand(this, value, (v) => src.set.call(this, v))
      },
    })
  }
  Element.prototype.setAttribute = function (name, value) {
    if (isMedia(this) && String(name).toLowerCase() === 'src') return hand(this, value, (v) => setAttribute.call(this, 'src', v))
    return setAttribute.call(this, name, value)
  }
  const NativeAudio = window.Audio
  window.Audio = function Audio(src) {
    const audio = new NativeAudio()
    if (src !== undefined) audio.src = src
    return audio
  }
  window.Audio.prototype = NativeAudio.prototype
  // elements of the page's own markup
  const adopt = (el) => {
    const value = el.getAttribute('src')
    if (value && own(value) && !wanted.has(el)) hand(el, value, (v) => setAttribute.call(el, 'src', v))
  }
  const adoptBelow = (node) => {
    if (isMedia(node)) adopt(node)
    if (node.querySelectorAll) node.querySelectorAll('audio, video, source').forEach(adopt)
  }
  new MutationObserver((records) => {
    for (const r of records) r.addedNodes.forEach(adoptBelow)
  }).observe(document, { childList: true, subtree: true })
  adoptBelow(document)
})()
