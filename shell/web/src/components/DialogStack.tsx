import React, { Suspense, createContext, useCallback, useContext, useMemo, useRef, useState } from 'react'
import { generateRandomUUID } from '../../shared/util'
import type { DialogProps } from './Dialog'
import { services } from '../services'

type AnyDialog<P> = React.ComponentType<P & DialogProps>
export type OpenDialog = <P extends object>(
  component: AnyDialog<P>,
  props?: P & { onClose?: (result?: unknown) => void; dataTestid?: string },
) => string

type DialogContextValue = {
  openDialog: OpenDialog
  closeDialog: (id: string) => void
  closeAllDialogs: () => void
  hasOpenDialogs: boolean
  openDialogIds: string[]
}

const DialogContext = createContext<DialogContextValue | null>(null)

export function useDialog(): DialogContextValue {
  const value = useContext(DialogContext)
  if (!value) throw new Error('useDialog needs the dialog stack')
  return value
}

/** All dialogs of the interface, drawn after the frame's content in opening order. */
export function DialogContextProvider({ children }: { children: React.ReactNode }) {
  const [dialogs, setDialogs] = useState<[string, React.ReactElement][]>([])
  const dialogsRef = useRef(dialogs)
  dialogsRef.current = dialogs

  const closeDialog = useCallback((id: string) => {
    setDialogs(list => list.filter(([key]) => key !== id))
  }, [])

  const openDialog = useCallback<OpenDialog>(
    (Component, props) => {
      const id = generateRandomUUID()
      const ownOnClose = props?.onClose
      const onClose = (result?: unknown) => {
        ownOnClose?.(result)
        closeDialog(id)
      }
      const Any = Component as React.ComponentType<Record<string, unknown>>
      // a boundary of its own: a dialog whose code is still loading holds up nothing else
      const element = (
        <Suspense key={id} fallback={null}>
          <Any {...(props ?? {})} onClose={onClose} />
        </Suspense>
      )
      setDialogs(list => [...list, [id, element]])
      return id
    },
    [closeDialog],
  )

  const closeAllDialogs = useCallback(() => setDialogs([]), [])
  services.closeAllDialogs = closeAllDialogs

  const value = useMemo(
    () => ({
      openDialog,
      closeDialog,
      closeAllDialogs,
      hasOpenDialogs: dialogs.length > 0,
      openDialogIds: dialogs.map(([id]) => id),
    }),
    [openDialog, closeDialog, closeAllDialogs, dialogs],
  )

  return (
    <DialogContext.Provider value={value}>
      {children}
      {dialogs.map(([, element]) => element)}
    </DialogContext.Provider>
  )
}
