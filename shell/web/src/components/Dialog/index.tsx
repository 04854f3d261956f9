import React, { useEffect, useLayoutEffect, useRef } from 'react'
import { useTranslationFunction } from '../../i18n'
import Icon from '../Icon'
import { services } from '../../services'

export type DialogProps = { onClose: (result?: unknown) => void; dataTestid?: string }

type Props = React.PropsWithChildren<{
  onClose: (value?: string) => void
  canEscapeKeyClose?: boolean
  /** Escape runs this in place of closing the dialog: a view inside it goes back a step */
  onEscape?: () => void
  canOutsideClickClose?: boolean
  backdropDragAreaOnKorvelRuntime?: boolean
  className?: string
  width?: number
  height?: number
  unstyled?: boolean
  allowDefaultFocus?: boolean
  dataTestid?: string
  fixed?: boolean
  'aria-labelledby'?: string
}>

const UNFOCUSED_INPUT_TYPES = new Set(['submit', 'button', 'image', 'reset'])

/** The ref of the field a dialog opens with the keyboard in. React's autoFocus focuses it while
 * the dialog is still closed, where nothing takes the focus; the attribute has the dialog's
 * opening focus it. */
export const autofocusField = (field: HTMLElement | null): void => {
  field?.setAttribute('autofocus', '')
}

/** The modal element every dialog is built on. */
export default function Dialog({
  children,
  onClose,
  canEscapeKeyClose = true,
  onEscape,
  canOutsideClickClose = true,
  backdropDragAreaOnKorvelRuntime,
  className,
  width,
  height,
  unstyled,
  allowDefaultFocus,
  dataTestid,
  ...rest
}: Props) {
  const ref = useRef<HTMLDialogElement>(null)
  const onCloseRef = useRef(onClose)
  onCloseRef.current = onClose
  const canEscapeRef = useRef(canEscapeKeyClose)
  canEscapeRef.current = canEscapeKeyClose
  const onEscapeRef = useRef(onEscape)
  onEscapeRef.current = onEscape

  // A dialog its owner removes (a button that calls onClose) would take the focus out of the
  // page with it. Closing it while it is still in the page gives the focus back to where it
  // was before the dialog opened, as Escape does; its close event is then no news to anyone.
  const removing = useRef(false)
  useLayoutEffect(() => {
    const dialog = ref.current!
    removing.current = false
    return () => {
      removing.current = true
      if (dialog.open) dialog.close()
    }
  }, [])

  // the size comes first: opening the modal lays the page out, with the dialog's final size
  useEffect(() => {
    const dialog = ref.current!
    if (unstyled) return
    if (width !== undefined) dialog.style.width = `${width}px`
    if (height !== undefined) dialog.style.height = `${height}px`
  }, [width, height, unstyled])

  useEffect(() => {
    const dialog = ref.current!
    dialog.showModal()
    if (!allowDefaultFocus) {
      const focused = document.activeElement as HTMLElement | null
      const isButton =
        focused instanceof HTMLButtonElement ||
        (focused instanceof HTMLInputElement && UNFOCUSED_INPUT_TYPES.has(focused.type))
      if (focused && dialog.contains(focused) && isButton && !focused.hasAttribute('autofocus')) focused.blur()
    }
    const onCloseEvent = () => {
      if (!removing.current) onCloseRef.current(dialog.returnValue || undefined)
    }
    dialog.addEventListener('close', onCloseEvent)
    // the browser closes a modal on a repeated Escape even when its cancel was refused;
    // refusing the key itself, for the topmost dialog only, keeps it open. A dialog above
    // this one and an open context menu take their own Escape.
    const onWindowKey = (event: KeyboardEvent) => {
      const escape = onEscapeRef.current
      if (event.key !== 'Escape') return
      const open = document.querySelectorAll('dialog[open]')
      if (open[open.length - 1] !== dialog) return
      if (canEscapeRef.current && !escape) {
        // WebKitGTK keeps Escape in an empty search field to itself, so the dialog it opens
        // with the focus in (a picker) would never close by keyboard: closed here instead.
        const target = event.target
        const emptySearch = target instanceof HTMLInputElement && target.type === 'search' && target.value === ''
        if (!emptySearch || !dialog.contains(target) || services.contextMenuActive) return
        event.preventDefault()
        dialog.dispatchEvent(new Event('cancel'))
        dialog.close()
        return
      }
      event.preventDefault()
      if (escape && !services.contextMenuActive) escape()
    }
    window.addEventListener('keydown', onWindowKey, true)
    return () => {
      window.removeEventListener('keydown', onWindowKey, true)
      dialog.removeEventListener('close', onCloseEvent)
      if (dialog.open) dialog.close()
    }
  }, [])

  const onClick = (event: React.MouseEvent<HTMLDialogElement>) => {
    if (!canOutsideClickClose) return
    // a key press on a button inside reports a click at screen position 0,0
    if (event.screenX === 0 && event.screenY === 0) return
    event.stopPropagation()
    const rect = ref.current!.getBoundingClientRect()
    const inside =
      event.clientX >= rect.left && event.clientX <= rect.right && event.clientY >= rect.top && event.clientY <= rect.bottom
    if (!inside) {
      ref.current!.dispatchEvent(new Event('cancel'))
      ref.current!.close()
    }
  }

  const onCancel = (event: React.SyntheticEvent) => {
    if (!canEscapeKeyClose || onEscape) event.preventDefault()
  }

  const classes = ['av-dialog', unstyled ? 'unstyled' : '', className ?? ''].filter(Boolean).join(' ')
  return (
    // closing by keyboard is the dialog element's own Escape handling
    // eslint-disable-next-line jsx-a11y/no-noninteractive-element-interactions, jsx-a11y/click-events-have-key-events
    <dialog
      ref={ref}
      className={classes}
      onClick={onClick}
      onCancel={onCancel}
      data-testid={dataTestid}
      data-backdrop-drag={backdropDragAreaOnKorvelRuntime ? 'true' : undefined}
      {...rest}
    >
      {children}
    </dialog>
  )
}

export function DialogHeader({
  title,
  onClickBack,
  onClickEdit,
  onClose,
  onContextMenuClick,
  children,
  dataTestid = 'dialog-header',
  id,
}: {
  title?: string
  onClickBack?: () => void
  onClickEdit?: () => void
  onClose?: () => void
  onContextMenuClick?: (event: React.MouseEvent) => void
  children?: React.ReactNode
  dataTestid?: string
  id?: string
}) {
  const tx = useTranslationFunction()
  return (
    <header className="av-dialog-header" data-testid={dataTestid}>
      {onClickBack && (
        <HeaderButton icon="arrow-left" size={24} label={tx('back')} onClick={onClickBack} className="back-button" dataTestid={dataTestid + '-back'} />
      )}
      {title && (
        <h1 className="av-dialog-heading" id={id}>
          {title}
        </h1>
      )}
      {children}
      {onContextMenuClick && (
        <HeaderButton icon="more" size={24} label={tx('menu_more_options')} onClick={onContextMenuClick} className="rotate-90" dataTestid={dataTestid + '-context-menu'} />
      )}
      {onClickEdit && <HeaderButton icon="lead-pencil" size={24} label="Edit" onClick={onClickEdit} dataTestid={dataTestid + '-edit'} />}
      {onClose && <HeaderButton icon="cross" size={26} label={tx('close')} onClick={onClose} dataTestid={dataTestid + '-close'} />}
    </header>
  )
}

export function HeaderButton({
  icon,
  size,
  label,
  onClick,
  className,
  dataTestid,
}: {
  icon: string
  size: number
  label: string
  onClick: (event: React.MouseEvent) => void
  className?: string
  dataTestid?: string
}) {
  return (
    <button type="button" className={'av-header-button ' + (className ?? '')} aria-label={label} title={label} onClick={onClick} data-no-drag-region data-testid={dataTestid}>
      <Icon icon={icon} size={size} />
    </button>
  )
}

export function DialogBody({ children, className }: { children: React.ReactNode; className?: string }) {
  return <div className={'av-dialog-body ' + (className ?? '')}>{children}</div>
}

export function DialogContent({ children, paddingTop, paddingBottom }: { children: React.ReactNode; paddingTop?: boolean; paddingBottom?: boolean }) {
  const classes = ['av-dialog-content', paddingTop ? 'padding-top' : '', paddingBottom ? 'padding-bottom' : ''].join(' ')
  return <div className={classes}>{children}</div>
}

export function DialogFooter({ children }: { children: React.ReactNode }) {
  return <footer className="av-dialog-footer">{children}</footer>
}

export function FooterActions({ children, align = 'end' }: { children: React.ReactNode; align?: 'end' | 'start' | 'center' | 'spaceBetween' }) {
  return <div className={'av-footer-actions align-' + align}>{children}</div>
}

export function FooterActionButton({
  children,
  onClick,
  styling,
  disabled,
  type = 'button',
  dataTestid,
}: {
  children: React.ReactNode
  onClick?: () => void
  styling?: 'primary' | 'danger'
  disabled?: boolean
  type?: 'button' | 'submit'
  dataTestid?: string
}) {
  return (
    <button type={type} className={'av-footer-button ' + (styling ?? 'secondary')} onClick={onClick} disabled={disabled} data-testid={dataTestid}>
      {children}
    </button>
  )
}

export function OkCancelFooterAction({
  onCancel,
  onOk,
  disableOK = false,
  cancelLabel,
  confirmLabel,
}: {
  onCancel: () => void
  onOk: () => void
  disableOK?: boolean
  cancelLabel?: string
  confirmLabel?: string
}) {
  const tx = useTranslationFunction()
  return (
    <DialogFooter>
      <FooterActions>
        <FooterActionButton onClick={onCancel}>{cancelLabel ?? tx('cancel')}</FooterActionButton>
        <FooterActionButton styling="primary" onClick={onOk} disabled={disableOK}>
          {confirmLabel ?? tx('ok')}
        </FooterActionButton>
      </FooterActions>
    </DialogFooter>
  )
}

export function DialogWithHeader({
  title,
  onClose,
  onClickBack,
  children,
  width,
  height,
  className,
  canOutsideClickClose,
  dataTestid,
}: React.PropsWithChildren<{
  title: string
  onClose: () => void
  onClickBack?: () => void
  width?: number
  height?: number
  className?: string
  canOutsideClickClose?: boolean
  dataTestid?: string
}>) {
  return (
    <Dialog onClose={onClose} width={width} height={height} className={className} canOutsideClickClose={canOutsideClickClose} dataTestid={dataTestid}>
      <DialogHeader title={title} onClose={onClose} onClickBack={onClickBack} />
      {children}
    </Dialog>
  )
}
