import { getLogger } from '../../shared/logger'

const log = getLogger('renderer/connectivity')

export enum Connectivity {
  NOT_CONNECTED = 1000,
  CONNECTING = 2000,
  WORKING = 3000,
  CONNECTED = 4000,
}

export type NetworkState = { level: Connectivity; reason: string }

/** The step a core connectivity value belongs to; values in between count as the lower step. */
export function connectivityState(value: number): NetworkState | null {
  if (value >= 4000) return { level: Connectivity.CONNECTED, reason: "Core thinks we're connected" }
  if (value >= 3000) return { level: Connectivity.WORKING, reason: "Core thinks we're connected and working" }
  if (value >= 2000) return { level: Connectivity.CONNECTING, reason: "Core thinks we're connecting" }
  if (value >= 1000) return { level: Connectivity.NOT_CONNECTED, reason: "Core thinks we're not connected" }
  return null
}

/** Runs at once unless the previous call was less than `wait` ms ago; dropped calls restart the wait. */
export function leadingDebounce(fn: () => void, wait: number): () => void {
  let last = -Infinity
  return () => {
    const now = Date.now()
    const quiet = now - last >= wait
    last = now
    if (quiet) fn()
  }
}

/** The first call runs at once, later ones once `wait` ms pass without a further call. */
export function debounceFirstAtOnce(fn: () => void, wait: number): (() => void) & { cancel: () => void } {
  let timer: ReturnType<typeof setTimeout> | null = null
  let started = false
  const call = () => {
    if (!started) {
      started = true
      fn()
      return
    }
    if (timer) clearTimeout(timer)
    timer = setTimeout(() => {
      timer = null
      fn()
    }, wait)
  }
  call.cancel = () => {
    if (timer) clearTimeout(timer)
  }
  return call
}

/**
 * After the web view reports being online: checks after 150, 300, 600 … ms whether the state
 * still says so; a check that finds it offline nudges once more and ends the chain.
 */
export function scheduleOnlineChecks(current: () => Connectivity, nudge: () => void, wait = 150): ReturnType<typeof setTimeout> {
  return setTimeout(() => {
    if (current() === Connectivity.NOT_CONNECTED) {
      log.info('We are still not online after', wait)
      nudge()
      return
    }
    if (wait < 30000) scheduleOnlineChecks(current, nudge, wait * 2)
    else log.info('Stopped checking connectivity after', wait)
  }, wait)
}
