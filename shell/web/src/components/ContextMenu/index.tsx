import React, { createContext, useCallback, useContext, useEffect, useLayoutEffect, useRef, useState } from 'react'
import { createPortal } from 'react-dom'
import Icon from '../Icon'
import { mouseEventToPosition, nextMenuIndex, placeMenu, placeSubmenu, type Point } from './placement'
import { services } from '../../services'
import { keyName } from '../../keybindings/keymap'

export type ContextMenuItem =
  | { label: string; icon?: string; action: (event: React.MouseEvent | React.KeyboardEvent) => void; dataTestid?: string }
  | { label: string; icon?: string; subitems: (ContextMenuItem | false | undefined)[]; dataTestid?: string }
  | { type: 'separator' }
export type MenuItems = (ContextMenuItem | false | undefined)[]
export type AccessibleNaming = { ariaLabel: string } | { ariaLabelledBy: string }

type OpenContextMenu = (position: Point, items: MenuItems, naming?: AccessibleNaming) => Promise<void>

const ContextMenuContext = createContext<OpenContextMenu>(() => {
  throw new Error('No method implemented to handle context menu')
})

export const useContextMenuOpener = () => useContext(ContextMenuContext)


const clean = (items: MenuItems) => items.filter(Boolean) as ContextMenuItem[]
const isSeparator = (item: ContextMenuItem): item is { type: 'separator' } => 'type' in item

export function makeContextMenu(items: MenuItems | (() => MenuItems), open: OpenContextMenu, naming?: AccessibleNaming) {
  return (event: React.MouseEvent) => {
    event.preventDefault()
    const list = typeof items === 'function' ? items() : items
    return open(mouseEventToPosition(event), list, naming)
  }
}

export function useContextMenu(items: MenuItems | (() => MenuItems), naming?: AccessibleNaming) {
  return makeContextMenu(items, useContextMenuOpener(), naming)
}

export function useContextMenuWithActiveState(items: MenuItems | (() => MenuItems), naming?: AccessibleNaming) {
  const open = useContextMenuOpener()
  const [isOpen, setOpen] = useState(false)
  const onContextMenu = async (event: React.MouseEvent) => {
    setOpen(true)
    await makeContextMenu(items, open, naming)(event)
    setOpen(false)
  }
  return { onContextMenu, isContextMenuActive: isOpen }
}

type State = { position: Point; items: ContextMenuItem[]; naming?: AccessibleNaming; resolve: () => void } | null

const preventScroll = (e: Event) => e.preventDefault()

// an open modal dialog makes everything outside it inert: a menu opened from one lives inside it
function inTopDialog(menu: React.ReactElement) {
  const open = document.querySelectorAll('dialog[open]')
  const top = open[open.length - 1]
  return top ? createPortal(menu, top) : menu
}

export function ContextMenuLayer({ children }: { children: React.ReactNode }) {
  const [state, setState] = useState<State>(null)
  const stateRef = useRef<State>(null)
  stateRef.current = state

  const open = useCallback<OpenContextMenu>((position, items, naming) => {
    return new Promise<void>(resolve => {
      stateRef.current?.resolve()
      services.contextMenuActive = true
      document.addEventListener('wheel', preventScroll, { passive: false })
      document.addEventListener('touchmove', preventScroll, { passive: false })
      setState({ position, items: clean(items), naming, resolve })
    })
  }, [])

  const close = useCallback(() => {
    services.contextMenuActive = false
    document.removeEventListener('wheel', preventScroll)
    document.removeEventListener('touchmove', preventScroll)
    const current = stateRef.current
    setState(null)
    current?.resolve()
  }, [])

  return (
    <ContextMenuContext.Provider value={open}>
      {children}
      {state && inTopDialog(<Menus state={state} close={close} />)}
    </ContextMenuContext.Provider>
  )
}

function Menus({ state, close }: { state: NonNullable<State>; close: () => void }) {
  // levels[i] = items of level i; openPath[i] = index of the item in level i whose submenu is open
  const [openPath, setOpenPath] = useState<number[]>([])
  const [focusRequest, setFocusRequest] = useState<{ level: number; index: number } | null>({ level: 0, index: -1 })
  const layerRef = useRef<HTMLDivElement>(null)
  const previousFocus = useRef<Element | null>(document.activeElement)

  const levels: ContextMenuItem[][] = [state.items]
  for (const index of openPath) {
    const item = levels[levels.length - 1][index]
    if (item && 'subitems' in item) levels.push(clean(item.subitems))
    else break
  }

  useEffect(() => {
    layerRef.current?.focus()
    return () => {
      // back to where it was only when the menu took it along: an item that moved the focus
      // (Reply to the composer) keeps it, or the typing goes to the menu's button
      const now = document.activeElement
      if (now && now !== document.body && now.isConnected) return
      const prev = previousFocus.current as HTMLElement | null
      prev?.focus?.()
    }
  }, [])

  const openSub = (level: number, index: number, focus: boolean) => {
    setOpenPath(path => [...path.slice(0, level), index])
    if (focus) setFocusRequest({ level: level + 1, index: 0 })
  }

  const onKeyDown = (event: React.KeyboardEvent) => {
    const deepest = levels.length - 1
    const menuEl = layerRef.current?.querySelectorAll<HTMLElement>('.av-context-menu')[deepest]
    const buttons = menuEl ? Array.from(menuEl.querySelectorAll<HTMLElement>('[data-kind]')) : []
    const kinds = buttons.map(b => b.dataset.kind as 'item' | 'separator')
    const current = buttons.indexOf(document.activeElement as HTMLElement)
    switch (keyName(event)) {
      case 'ArrowDown':
      case 'ArrowUp': {
        event.preventDefault()
        const start = current === -1 ? (event.key === 'ArrowDown' ? -1 : 0) : current
        const next = nextMenuIndex(kinds, start, event.key === 'ArrowDown' ? 1 : -1)
        buttons[next]?.focus()
        return
      }
      case 'ArrowLeft': {
        event.preventDefault()
        if (deepest > 0) {
          const opener = openPath[deepest - 1]
          setOpenPath(path => path.slice(0, deepest - 1))
          setFocusRequest({ level: deepest - 1, index: opener })
        }
        return
      }
      case 'ArrowRight': {
        event.preventDefault()
        const item = levels[deepest][current]
        if (item && 'subitems' in item) openSub(deepest, current, true)
        return
      }
      case 'Escape':
        event.preventDefault()
        close()
        return
      case 'PageUp':
      case 'PageDown':
      case 'Home':
      case 'End':
      case 'Tab':
        event.preventDefault()
        return
    }
  }

  const namingProps: Record<string, string> =
    state.naming && 'ariaLabel' in state.naming
      ? { 'aria-label': state.naming.ariaLabel }
      : state.naming
        ? { 'aria-labelledby': state.naming.ariaLabelledBy }
        : {}

  return (
    // the layer covers the window: a press outside the menus closes them
    // eslint-disable-next-line jsx-a11y/no-static-element-interactions
    <div
      className="av-context-menu-layer"
      ref={layerRef}
      tabIndex={-1}
      onKeyDown={onKeyDown}
      onMouseDown={event => {
        if (event.target === layerRef.current) {
          event.preventDefault()
          close()
        }
      }}
      onContextMenu={event => {
        event.preventDefault()
        close()
      }}
    >
      {levels.map((items, level) => (
        <MenuLevel
          key={level}
          level={level}
          items={items}
          position={state.position}
          selectedIndex={openPath[level]}
          namingProps={level === 0 ? namingProps : {}}
          focusIndex={focusRequest && focusRequest.level === level ? focusRequest.index : null}
          onFocused={() => setFocusRequest(null)}
          onHoverItem={(index, expandable) => {
            if (expandable) openSub(level, index, false)
            else setOpenPath(path => path.slice(0, level))
          }}
          onClickItem={(index, event) => {
            const item = items[index]
            if ('subitems' in item) openSub(level, index, true)
            else if ('action' in item) {
              close()
              item.action(event)
            }
          }}
        />
      ))}
    </div>
  )
}

function MenuLevel({
  level,
  items,
  position,
  selectedIndex,
  namingProps,
  focusIndex,
  onFocused,
  onHoverItem,
  onClickItem,
}: {
  level: number
  items: ContextMenuItem[]
  position: Point
  selectedIndex: number | undefined
  namingProps: Record<string, string>
  focusIndex: number | null
  onFocused: () => void
  onHoverItem: (index: number, expandable: boolean) => void
  onClickItem: (index: number, event: React.MouseEvent | React.KeyboardEvent) => void
}) {
  const ref = useRef<HTMLDivElement>(null)
  const [placed, setPlaced] = useState(false)

  useLayoutEffect(() => {
    const menu = ref.current!
    // the layer's own ref is attached only after its children's layout effects
    const layerEl = menu.closest<HTMLElement>('.av-context-menu-layer')!
    const size = { width: menu.offsetWidth, height: menu.offsetHeight }
    const layerSize = { width: layerEl.clientWidth, height: layerEl.clientHeight }
    let p: Point
    if (level === 0) p = placeMenu(position, size, layerSize)
    else {
      const menus = layerEl.querySelectorAll<HTMLElement>('.av-context-menu')
      const parent = menus[level - 1]
      const opener = parent.querySelector<HTMLElement>('.selected')
      const parentRect = parent.getBoundingClientRect()
      p = placeSubmenu(parentRect, opener ? opener.getBoundingClientRect().top : parentRect.top, size, layerSize.width)
    }
    menu.style.left = `${p.x}px`
    menu.style.top = `${p.y}px`
    setPlaced(true)
  }, [level, position, items])

  useEffect(() => {
    if (focusIndex === null || !placed) return
    const buttons = ref.current!.querySelectorAll<HTMLElement>('[data-kind="item"]')
    const all = Array.from(ref.current!.querySelectorAll<HTMLElement>('[data-kind]'))
    const target = focusIndex === -1 ? buttons[0] : all[focusIndex]
    target?.focus()
    onFocused()
  }, [focusIndex, placed, onFocused])

  return (
    <div ref={ref} className={'av-context-menu' + (placed ? '' : ' unplaced')} role="menu" data-no-drag-region {...namingProps}>
      {items.map((item, index) => {
        if (isSeparator(item)) return <hr key={index} data-kind="separator" />
        const expandable = 'subitems' in item
        return (
          <button
            key={index}
            type="button"
            role="menuitem"
            data-kind="item"
            className={'av-context-menu-item' + (selectedIndex === index ? ' selected' : '')}
            aria-haspopup={expandable ? 'menu' : undefined}
            aria-expanded={expandable ? selectedIndex === index : undefined}
            data-testid={item.dataTestid}
            onMouseEnter={() => onHoverItem(index, expandable)}
            onClick={event => onClickItem(index, event)}
            tabIndex={-1}
          >
            {item.icon && <Icon icon={item.icon} size={16} coloring="contextMenu" />}
            <span className="label">{item.label}</span>
            {expandable && <Icon icon="chevron-right" size={16} coloring="contextMenu" className="submenu-marker" />}
          </button>
        )
      })}
    </div>
  )
}
