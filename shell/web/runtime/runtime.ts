import type { Runtime } from './types'
export type * from './types'

// The host's script publishes its runtime object as the global `r` before the bundle runs;
// taking it here and deleting the global leaves this module as the only way to reach it.
declare global {
  interface Window {
    r?: Runtime
  }
}

function take(): Runtime {
  const r = (globalThis as { r?: Runtime }).r
  delete (globalThis as { r?: Runtime }).r
  return r as Runtime
}

export const runtime: Runtime = take()
