// How a sound or film reaches the desktop engine's player: the rules of the page's players and
// of the app interface script (static/webxdc/webxdc.js), which the build makes of this module
// too, so that the two cannot drift apart. Nothing here may import: the app script has no other
// part of the page.

/**
 * The desktop engine's media player reads only these addresses. A received file comes from the
 * program's own scheme, and an app's own file from the app's; pictures, pages and fetches read
 * those, but the player refuses them ("format error").
 */
const PLAYABLE_PROTOCOLS = new Set(['http:', 'https:', 'blob:', 'data:', 'file:'])

/** Whether the player of `url` needs it read into a data or blob address first. */
export function needsPlayableAddress(url: string, base: string = location.href): boolean {
  if (!url) return false
  try {
    return !PLAYABLE_PROTOCOLS.has(new URL(url, base).protocol)
  } catch {
    return false
  }
}

/**
 * Up to this size a file is handed over as a data address: from a blob the engine never counts
 * enough as there, so its controls spin without a length until played and it does not start by
 * itself; from a data address it does both. Larger films stay blobs (their text form would cost
 * a third more).
 */
export const DATA_ADDRESS_LIMIT = 4 * 1024 * 1024

function addressOf(b: Blob): Promise<string> {
  if (b.size > DATA_ADDRESS_LIMIT) return Promise.resolve(URL.createObjectURL(b))
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => resolve(String(reader.result))
    reader.onerror = () => reject(reader.error ?? new Error('unreadable'))
    reader.readAsDataURL(b)
  })
}

/** The file at `url` read into a data or blob address; `url` itself where it cannot be read. */
export function readPlayableAddress(url: string): Promise<string> {
  return (
    fetch(url)
      .then(r => (r.ok ? r.blob() : Promise.reject(new Error(String(r.status)))))
      .then(addressOf)
      // the player then fails on the address itself and shows its error as before
      .catch(() => url)
  )
}

/**
 * The engine starts an autoplaying player only once it counts enough data as there, which it
 * never does for a blob: the player is started when it can first play, unless it plays by then.
 * Returns what stops the waiting.
 */
export function startWhenPlayable(media: HTMLMediaElement): () => void {
  const start = () => {
    if (media.paused && media.autoplay) media.play().catch(() => {})
  }
  media.addEventListener('canplay', start, { once: true })
  return () => media.removeEventListener('canplay', start)
}
