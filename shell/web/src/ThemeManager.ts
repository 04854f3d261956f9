import { useContext, useMemo } from 'react'
import { runtime } from '../runtime/runtime'
import type { DesktopSettingsType, Theme } from '../runtime/types'
import { ThemeContext } from './contexts'

type Loaded = { theme: Theme; data: string }

let current: Theme | null = null
// what the page shows, so that a refused choice can put it back
let shown: Loaded | null = null
let updateHook: (() => void) | null = null
// Each load takes a number; only the latest one is written, so a slow answer for an older
// choice cannot paint over a newer one.
let loads = 0
// The texts of the themes a chooser offers, fetched when it opens so that a choice paints in
// the click's own frame; dropped when it closes or the themes may have changed (refresh).
let offered = new Map<string, Loaded>()

// Resolves once the frame after now is painted, so work started then costs that frame nothing;
// a hidden page paints no frames, hence the bound.
function afterNextPaint(): Promise<void> {
  return new Promise(resolve => {
    const bound = setTimeout(resolve, 100)
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(bound)
        resolve()
      }, 0),
    )
  })
}

function applyLoaded(active: Loaded): void {
  const element = document.getElementById('theme-vars')
  if (!element) throw new Error('#theme-vars element not found')
  current = active.theme
  shown = active
  element.textContent = active.data
  updateHook?.()
}

export const ThemeManager = {
  /** `settings`: the desktop settings when the caller has them on the way (the start). */
  async refresh(settings?: Promise<DesktopSettingsType>): Promise<void> {
    runtime.onThemeUpdate = () => void ThemeManager.refresh()
    offered = new Map()
    const load = ++loads
    const asked = settings ?? runtime.getDesktopSettings()
    asked.catch(() => undefined)
    const active = await runtime.getActiveTheme()
    if (active && load === loads) applyLoaded(active)
    document.body.classList.toggle('system-fonts', (await asked).useSystemUIFont)
  },
  /**
   * Fetches the themes a chooser offers ahead of the choice; call the returned function when
   * the chooser closes.
   */
  preload(addresses: string[]): () => void {
    const texts = new Map<string, Loaded>()
    offered = texts
    for (const address of addresses) {
      void runtime.getActiveTheme(address).then(active => {
        if (active && offered === texts) texts.set(address, active)
      })
    }
    return () => {
      if (offered === texts) offered = new Map()
    }
  },
  /**
   * Applies a theme chosen by its address while `store` keeps the choice; resolves to what
   * `store` answered. A preloaded theme paints at once and is taken back if `store` refuses;
   * any other is fetched and painted only once `store` succeeded.
   */
  async choose(address: string, store: () => Promise<boolean>): Promise<boolean> {
    const load = ++loads
    const before = shown
    const ready = offered.get(address)
    if (ready) {
      applyLoaded(ready)
      // the store's requests wait until the new colours are on screen
      await afterNextPaint()
    }
    const [stored, active] = await Promise.all([store(), ready ?? runtime.getActiveTheme(address)])
    if (load !== loads) return stored
    if (!stored && ready && before) applyLoaded(before)
    else if (stored && active && !ready) applyLoaded(active)
    return stored
  },
  getCurrentThemeMetaData(): Theme | null {
    return current
  },
  setUpdateHook(hook: () => void): void {
    updateHook = hook
  },
}

/** A theme variable's current value, recomputed at every theme change. */
export function useThemeCssVar(name: string): string {
  const themeKey = useContext(ThemeContext)
  return useMemo(
    () => getComputedStyle(document.documentElement).getPropertyValue(name).trim(),
    [name, themeKey],
  )
}
