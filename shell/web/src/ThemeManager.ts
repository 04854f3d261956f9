import { useContext, useMemo } from 'react'
import { runtime } from '../runtime/runtime'
import type { Theme } from '../runtime/types'
import { ThemeContext } from './contexts'

let current: Theme | null = null
let updateHook: (() => void) | null = null

export const ThemeManager = {
  async refresh(): Promise<void> {
    runtime.onThemeUpdate = () => void ThemeManager.refresh()
    const active = await runtime.getActiveTheme()
    if (active) {
      current = active.theme
      const element = document.getElementById('theme-vars')
      if (!element) throw new Error('#theme-vars element not found')
      element.textContent = active.data
      updateHook?.()
    }
    const settings = await runtime.getDesktopSettings()
    document.body.classList.toggle('system-fonts', settings.useSystemUIFont)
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
