import { useContext, useMemo } from 'react'
import { runtime } from '../runtime/runtime'
import type { Theme } from '../runtime/types'
import { ThemeContext } from './contexts'

let current: Theme | null = null
let updateHook: (() => void) | null = null
// Each load takes a number; only the latest one is written, so a slow answer for an older
// choice cannot paint over a newer one.
let loads = 0

function applyLoaded(active: { theme: Theme; data: string }): void {
  current = active.theme
  const element = document.getElementById('theme-vars')
  if (!element) throw new Error('#theme-vars element not found')
  element.textContent = active.data
  updateHook?.()
}

export const ThemeManager = {
  async refresh(): Promise<void> {
    runtime.onThemeUpdate = () => void ThemeManager.refresh()
    const load = ++loads
    const active = await runtime.getActiveTheme()
    if (active && load === loads) applyLoaded(active)
    const settings = await runtime.getDesktopSettings()
    document.body.classList.toggle('system-fonts', settings.useSystemUIFont)
  },
  /**
   * Applies a theme chosen by its address. The theme is fetched while `store` keeps the choice,
   * and painted only once that succeeded; resolves to what `store` answered.
   */
  async choose(address: string, store: () => Promise<boolean>): Promise<boolean> {
    const load = ++loads
    const [stored, active] = await Promise.all([store(), runtime.getActiveTheme(address)])
    if (stored && active && load === loads) applyLoaded(active)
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
