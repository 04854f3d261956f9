import React, { useLayoutEffect, useRef, useState } from 'react'
import { placePopup } from './ContextMenu/placement'
import { runtime } from '../../runtime/runtime'
import { avatarInitial } from '../../shared/util'
import { useDialog } from './DialogStack'
import { FullscreenAvatar } from '../dialogs'
import { withoutBidiControls } from '../message/bidi'

export function Button({
  styling,
  active,
  type = 'button',
  className,
  ...rest
}: React.ButtonHTMLAttributes<HTMLButtonElement> & { styling?: 'primary' | 'danger' | 'borderless'; active?: boolean }) {
  const classes = ['av-button', styling ?? '', active ? 'active' : '', className ?? ''].filter(Boolean).join(' ')
  return <button type={type} className={classes} {...rest} />
}

export function Switch({
  checked,
  disabled,
  label,
  id,
  onChange,
}: {
  checked: boolean
  disabled?: boolean
  label?: string
  id?: string
  onChange: (value: boolean) => void
}) {
  // controlled: shows `checked` and only reports clicks; the owner decides
  return (
    <input
      type="checkbox"
      role="switch"
      className="av-switch"
      id={id}
      aria-label={label}
      checked={checked}
      disabled={disabled}
      onChange={event => onChange(event.target.checked)}
    />
  )
}

export function Spinner({ size = 50 }: { size?: number }) {
  const ref = useRef<HTMLDivElement>(null)
  useLayoutEffect(() => ref.current!.style.setProperty('--spinner-size', `${size}px`), [size])
  return <div ref={ref} className="av-spinner" role="progressbar" aria-busy="true" />
}

export function Callout({ children, className }: { children: React.ReactNode; className?: string }) {
  return <div className={'av-callout ' + (className ?? '')}>{children}</div>
}

export function Collapse({ isOpen, id, children }: { isOpen: boolean; id?: string; children: React.ReactNode }) {
  const outer = useRef<HTMLDivElement>(null)
  const inner = useRef<HTMLDivElement>(null)
  useLayoutEffect(() => {
    const height = isOpen ? inner.current!.scrollHeight : 0
    outer.current!.style.height = `${height}px`
    outer.current!.inert = !isOpen
  }, [isOpen])
  return (
    <div ref={outer} id={id} className={'av-collapse' + (isOpen ? ' open' : '')} data-expanded={isOpen}>
      <div ref={inner}>{children}</div>
    </div>
  )
}

export function ContactName({ displayName, address }: { displayName: string; address?: string }) {
  return (
    <div className="av-contact-name">
      <div className="name">{withoutBidiControls(displayName)}</div>
      {address && <div className="address">{address}</div>}
    </div>
  )
}

export function AbsolutePositioningHelper({ x, y, children }: { x: number; y: number; children: React.ReactNode }) {
  const ref = useRef<HTMLDivElement>(null)
  const [measured, setMeasured] = useState(false)
  useLayoutEffect(() => {
    const el = ref.current!
    const observer = new ResizeObserver(() => {
      const size = { width: el.offsetWidth, height: el.offsetHeight }
      if (!size.width && !size.height) return
      const p = placePopup({ x, y }, size, { width: window.innerWidth, height: window.innerHeight })
      el.style.left = `${p.x}px`
      el.style.top = `${p.y}px`
      setMeasured(true)
    })
    observer.observe(el)
    return () => observer.disconnect()
  }, [x, y])
  return (
    <div ref={ref} className={'av-positioned' + (measured ? '' : ' unmeasured')}>
      {children}
    </div>
  )
}

export function ImageBackdrop({ variant, children }: { variant: 'welcome' | 'deletion'; children?: React.ReactNode }) {
  return (
    <div className={'av-image-backdrop ' + variant} data-korvel-drag-region>
      {children}
    </div>
  )
}

export function Radio({
  label,
  value,
  subtitle,
  selected,
  name,
  onSelect,
}: {
  label: string
  value: string
  subtitle?: string
  selected?: boolean
  name?: string
  onSelect?: (value: string) => void
}) {
  const id = `radio-${name}-${value}`
  const labelClass = subtitle !== undefined ? 'subtitle-height' + (subtitle === '' ? ' no-subtitle' : '') : 'no-subtitle'
  return (
    <div className="av-radio">
      <input type="radio" id={id} name={name} value={value} checked={!!selected} onChange={e => e.target.checked && onSelect?.(value)} />
      <label htmlFor={id} className={labelClass}>
        <span>{label}</span>
        {subtitle && <span className="subtitle">{subtitle}</span>}
      </label>
    </div>
  )
}

export function RadioGroup({
  onChange,
  selectedValue,
  name,
  children,
}: {
  onChange: (value: string) => void
  selectedValue: string
  name: string
  children: React.ReactElement<React.ComponentProps<typeof Radio>>[]
}) {
  return (
    <fieldset className="av-radio-group">
      {React.Children.map(children, child =>
        React.cloneElement(child, { selected: child.props.value === selectedValue, name, onSelect: onChange }),
      )}
    </fieldset>
  )
}

/** A round avatar: the picture when there is one, else the initial on the contact's colour. */
export function Avatar({
  avatarPath,
  color,
  displayName,
  address,
  wasSeenRecently,
  className,
  onClick,
}: {
  avatarPath: string | null | undefined
  color: string
  displayName: string
  address?: string
  wasSeenRecently?: boolean
  className?: string
  onClick?: () => void
}) {
  const ref = useRef<HTMLDivElement>(null)
  useLayoutEffect(() => ref.current!.style.setProperty('--avatar-color', color), [color])
  const content = avatarPath ? (
    <img className="content" src={runtime.transformBlobURL(avatarPath)} alt="" />
  ) : (
    <span className="content initial" aria-hidden="true">
      {avatarInitial(displayName, address)}
    </span>
  )
  return (
    <div ref={ref} className={'av-avatar' + (wasSeenRecently ? ' seen-recently' : '') + (className ? ' ' + className : '')}>
      {onClick ? (
        <button type="button" className="av-avatar-button" onClick={onClick} aria-label={displayName}>
          {content}
        </button>
      ) : (
        content
      )}
    </div>
  )
}

/** A very large avatar with the display name below it; a picture opens full screen. */
export function ProfileInfoHeader({
  avatarPath,
  color,
  displayName,
  wasSeenRecently,
  disableFullscreen,
}: {
  avatarPath: string | null
  color: string
  displayName: string
  wasSeenRecently?: boolean
  disableFullscreen?: boolean
}) {
  const { openDialog } = useDialog()
  const canOpen = !!avatarPath && !disableFullscreen
  return (
    <div className="av-profile-info-header">
      <Avatar
        className="large"
        avatarPath={avatarPath}
        color={color}
        displayName={displayName}
        wasSeenRecently={wasSeenRecently}
        onClick={canOpen ? () => openDialog(FullscreenAvatar, { imagePath: avatarPath }) : undefined}
      />
      <div className="profile-name" data-testid="profile-name">
        {displayName}
      </div>
    </div>
  )
}
