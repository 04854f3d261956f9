import React from 'react'
import { createRoot } from 'react-dom/client'
import { runtime } from '../runtime/runtime'
import { getLogger, printProcessLogLevelInfo, setLogHandler } from '../shared/logger'
import { exp } from './devtools'
import { initWebxdc } from './system-integration'
import { initBadgeCounter, initNotifications } from './system-integration/index'
import App from './App'
import { beginStartup } from './startup'
import { restCaretWhenIdle } from './caretRest'
import { handToHarness } from './services'

// whether this is the desktop program's build (build.mjs)
declare const __DESKTOP_SHELL__: boolean

async function main() {
  ;(window as unknown as { exp: typeof exp }).exp = exp
  handToHarness()
  // the first screen's questions travel while the runtime sets itself up, and its text faces
  // load meanwhile (a face is otherwise fetched only once text in it is laid out)
  beginStartup()
  for (const weight of [400, 500, 700]) document.fonts.load(`${weight} 1em Roboto`).catch(() => undefined)
  await runtime.initialize(setLogHandler, getLogger)
  printProcessLogLevelInfo()
  initNotifications()
  initBadgeCounter()
  initWebxdc()
  const root = document.getElementById('root')
  if (!root) throw new Error('No element with ID root in the DOM. Cannot continue')
  createRoot(root).render(<App />)
  // A desktop window left alone stays shown and painted for days; a browser stops painting
  // the tab the user left, caret and all.
  if (__DESKTOP_SHELL__) restCaretWhenIdle()
}

main().catch(error => {
  document.body.textContent =
    'Error while initialisation, please contact developers and look into the dev console for details: ' + String(error)
  throw error
})
