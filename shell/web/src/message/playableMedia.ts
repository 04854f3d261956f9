import { useEffect, useState, type RefObject } from 'react'

/**
 * The desktop engine's media player reads only these addresses. A received file comes from the
 * program's own scheme, which pictures and fetches read but the player refuses ("format
 * error"), so a sound or film from there is read once into a data or blob address that every
 * player of the file shares while one of them needs it.
 */
const PLAYABLE_PROTOCOLS = new Set(['http:', 'https:', 'blob:', 'data:', 'file:'])

/** Whether the player of `url` needs it read into a data or blob address first. */
export function needsPlayableAddress(url: string): boolean {
  if (!url) return false
  try {
    return !PLAYABLE_PROTOCOLS.has(new URL(url, location.href).protocol)
  } catch {
    return false
  }
}

type Shared = { users: number; address: Promise<string> }
const shared = new Map<string, Shared>()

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

/** A data or blob address holding the file at `url`; the original address where it cannot be read. */
export function acquirePlayableAddress(url: string): Promise<string> {
  let entry = shared.get(url)
  if (!entry) {
    entry = {
      users: 0,
      address: fetch(url)
        .then(r => (r.ok ? r.blob() : Promise.reject(new Error(String(r.status)))))
        .then(addressOf)
        // the player then fails on the address itself and shows its error as before
        .catch(() => url),
    }
    shared.set(url, entry)
  }
  entry.users++
  return entry.address
}

/** One player is done with the address of `url`; a blob goes once the last one is. */
export function releasePlayableAddress(url: string): void {
  const entry = shared.get(url)
  if (!entry || --entry.users > 0) return
  shared.delete(url)
  void entry.address.then(a => {
    if (a.startsWith('blob:')) URL.revokeObjectURL(a)
  })
}

/**
 * The address to give the player of `url`: `url` itself where the engine plays it, else a data
 * or blob address read while the player is near the view or playing ('' until it is there). Only players near
 * the view hold their files, so a long chat of films does not keep them all.
 */
export function usePlayableAddress(url: string, player: RefObject<HTMLMediaElement | null>): string {
  const indirect = needsPlayableAddress(url)
  const wanted = useWanted(player, indirect)
  const [held, setHeld] = useState<{ url: string; address: string } | null>(null)
  useEffect(() => {
    if (!indirect || !wanted) return
    let live = true
    void acquirePlayableAddress(url).then(address => {
      if (live) setHeld({ url, address })
    })
    return () => {
      live = false
      setHeld(null)
      releasePlayableAddress(url)
    }
  }, [url, indirect, wanted])
  const address = !indirect ? url : held?.url === url ? held.address : ''
  useEffect(() => {
    // a changed <source> or a removed address is read only by a new load
    if (indirect && (address || player.current?.currentSrc)) player.current?.load()
  }, [indirect, address, player])
  return address
}

/** Near the view, or playing. */
function useWanted(player: RefObject<HTMLMediaElement | null>, active: boolean): boolean {
  const [wanted, setWanted] = useState(typeof IntersectionObserver === 'undefined')
  useEffect(() => {
    const el = player.current
    if (!active || !el || typeof IntersectionObserver === 'undefined') return
    let near = false
    const update = () => setWanted(near || !el.paused)
    const observer = new IntersectionObserver(entries => {
      near = entries[entries.length - 1].isIntersecting
      update()
    }, { rootMargin: '300px' })
    observer.observe(el)
    el.addEventListener('pause', update)
    return () => {
      observer.disconnect()
      el.removeEventListener('pause', update)
    }
  }, [player, active])
  return wanted
}
