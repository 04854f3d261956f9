import React, { useEffect, useRef } from 'react'
import { useVirtualizer } from '@tanstack/react-virtual'
import type { Contact } from '../backend/generated'
import { Avatar, ContactName } from '../components/shared'
import { useTranslationFunction } from '../i18n'
import { services } from '../services'
import { useContactCache } from './data'

export { useContactCache }

/** Flags of `get_contact_ids`. */
export const CONTACT_FLAGS = { addSelf: 2, address: 4 } as const

export const ROW_HEIGHT = 64

export const selectedAccountId = () => services.selectedAccountId!

export const errorText = (e: unknown) => (e instanceof Error ? e.message : String((e as { message?: unknown })?.message ?? e))

/**
 * A virtual list of fixed-height rows: contact ids (loaded as they scroll into view) and
 * negative ids for the caller's own entries.
 */
export function VirtualEntryList({
  entries,
  cache,
  renderEntry,
  height,
  label,
  className,
}: {
  entries: number[]
  cache: ReturnType<typeof useContactCache>
  renderEntry: (id: number, contact: Contact | undefined) => React.ReactNode
  height: number
  label: string
  className?: string
}) {
  const scroller = useRef<HTMLDivElement>(null)
  const virtualizer = useVirtualizer({
    count: entries.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 5,
    initialRect: { width: 0, height },
  })
  const items = virtualizer.getVirtualItems()
  // after every render: rows that moved into view through filtering load too
  useEffect(() => {
    void cache.loadMissing(items.map(i => entries[i.index]).filter(id => id !== undefined))
  })
  return (
    <div ref={scroller} className={'contact-entry-list ' + (className ?? '')} style={{ height }} role="list" aria-label={label}>
      <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
        {items.map(item => {
          const id = entries[item.index]
          return (
            <div key={id} role="listitem" className="virtual-row" data-entry={id} style={{ transform: `translateY(${item.start}px)`, height: ROW_HEIGHT }}>
              {renderEntry(id, id >= 0 ? cache.contacts.get(id) : undefined)}
            </div>
          )
        })}
      </div>
    </div>
  )
}

/** The search field a picker is opened for: it has the focus at once and no spell check. */
export function PickerSearchField({
  value,
  onChange,
  onKeyDown,
  className,
  dataTestid,
  ref,
}: {
  value: string
  onChange: (value: string) => void
  onKeyDown?: React.KeyboardEventHandler<HTMLInputElement>
  className: string
  dataTestid: string
  ref?: React.Ref<HTMLInputElement>
}) {
  const tx = useTranslationFunction()
  return (
    <input
      ref={ref}
      type="search"
      className={'av-search-field ' + className}
      placeholder={tx('search')}
      aria-label={tx('search')}
      value={value}
      // the picker is used by typing first
      // eslint-disable-next-line jsx-a11y/no-autofocus
      autoFocus
      spellCheck={false}
      onChange={e => onChange(e.target.value)}
      onKeyDown={onKeyDown}
      data-testid={dataTestid}
    />
  )
}

/** One row: avatar, name and address of a contact, or of a pseudo entry. */
export function ContactRowBody({ contact }: { contact: Pick<Contact, 'displayName' | 'address' | 'color' | 'profileImage'> & { wasSeenRecently?: boolean } }) {
  return (
    <>
      <Avatar avatarPath={contact.profileImage} color={contact.color} displayName={contact.displayName} address={contact.address} wasSeenRecently={contact.wasSeenRecently} className="small" />
      <ContactName displayName={contact.displayName} address={contact.address} />
    </>
  )
}

/** A row that stands for something other than a contact: an icon-like avatar and a label. */
export function PseudoRow({ label, glyph, onClick, dataTestid }: { label: string; glyph: string; onClick?: () => void; dataTestid?: string }) {
  return (
    <button type="button" className="contact-row pseudo" onClick={onClick} data-testid={dataTestid} disabled={!onClick}>
      <span className="pseudo-avatar" aria-hidden="true">
        {glyph}
      </span>
      <span className="pseudo-label">{label}</span>
    </button>
  )
}
