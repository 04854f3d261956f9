import { useEffect, useState, type RefObject } from 'react'
import { needsPlayableAddress, readPlayableAddress } from './mediaAddress'

export { DATA_ADDRESS_LIMIT, needsPlayableAddress } from './mediaAddress'

// A sound or film the engine's player cannot read from its address (see mediaAddress) is read
// once into a data or blob address that every player of the file shares while one of them
// needs it.
type Shared = { users: number; address: Promise<string> }
const shared = new Map<string, Shared>()

/** A data or blob address holding the file at `url`; the original address where it cannot be read. */
export function acquirePlayableAddress(url: string): Promise<string> {
  let entry = shared.get(url)
  if (!entry) {
    entry = { users: 0, address: readPlayableAddress(url) }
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
 * or blob address read while the player is near the view or playing ('' until it is there).
 * Only players near the view hold their files, so a long chat of films does not keep them all.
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
