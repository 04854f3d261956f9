import React, { useEffect, useLayoutEffect, useState } from 'react'
import { runtime } from '../runtime/runtime'
import { CrashScreen } from './components/CrashScreen'
import { ThemeContext } from './contexts'
import { startBackendLogging } from './devtools'
import { TranslationWrapper } from './i18n'
import { runPostponedFunctions } from './onready'
import ScreenController from './ScreenController'
import { ThemeManager } from './ThemeManager'

// the theme itself is asked and applied by the start, before the first render
function ThemeWrapper({ children }: { children: React.ReactNode }) {
  const [key, setKey] = useState(0)
  useEffect(() => {
    ThemeManager.setUpdateHook(() => setKey(Math.random()))
  }, [])
  return <ThemeContext.Provider value={key}>{children}</ThemeContext.Provider>
}

// select-all never selects the whole interface, only the text of fields
function selectAllGuard(event: KeyboardEvent) {
  if (event.key.toLowerCase() !== 'a' || !(event.ctrlKey || event.metaKey)) return
  const path = event.composedPath()
  const inField = path.some(t => t instanceof HTMLTextAreaElement || t instanceof HTMLInputElement)
  if (inField) return
  event.stopPropagation()
  event.preventDefault()
}

export default function App() {
  useLayoutEffect(() => {
    startBackendLogging()
    runPostponedFunctions()
  }, [])
  useEffect(() => {
    runtime.emitUIReady()
    window.addEventListener('keydown', selectAllGuard)
    return () => window.removeEventListener('keydown', selectAllGuard)
  }, [])
  return (
    <CrashScreen>
      <ThemeWrapper>
        <TranslationWrapper>
          <ScreenController />
        </TranslationWrapper>
      </ThemeWrapper>
    </CrashScreen>
  )
}
