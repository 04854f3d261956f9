import React, { useEffect } from 'react'
import { ActionEmitter } from './actions'
import { keyDownEvent2Action } from './keymap'

/** Turns document key presses into actions; whoever handles an action registers for it. */
export function KeybindingsContextProvider({ children }: { children: React.ReactNode }) {
  useEffect(() => {
    const onKeyDown = (ev: KeyboardEvent) => {
      const action = keyDownEvent2Action(ev)
      if (!action) return
      ev.stopImmediatePropagation()
      ev.preventDefault()
      ActionEmitter.emitAction(action)
    }
    document.addEventListener('keydown', onKeyDown)
    return () => document.removeEventListener('keydown', onKeyDown)
  }, [])
  return <>{children}</>
}
