import React, { useLayoutEffect, useRef } from 'react'

export type IconColoring = 'navbar' | 'contextMenu' | 'fullscreenControls' | 'appearanceSelector' | 'remove'

/** A square coloured by the theme and masked by the icon's SVG file. */
export default function Icon({ icon, size = 20, coloring, className }: { icon: string; size?: number; coloring?: IconColoring; className?: string }) {
  const ref = useRef<HTMLSpanElement>(null)
  useLayoutEffect(() => {
    const el = ref.current!
    el.style.setProperty('--icon-size', `${size}px`)
    el.style.setProperty('--icon-mask', `url("./images/icons/${icon}.svg")`)
  }, [icon, size])
  return <span ref={ref} aria-hidden="true" className={['av-icon', coloring ? 'coloring-' + coloring : '', className ?? ''].join(' ')} />
}

export function IconButton({
  icon,
  size,
  coloring,
  className,
  label,
  onClick,
}: {
  icon: string
  size?: number
  coloring?: IconColoring
  className?: string
  label: string
  onClick: (event: React.MouseEvent) => void
}) {
  return (
    <button type="button" className={'av-icon-button ' + (className ?? '')} aria-label={label} title={label} onClick={onClick}>
      <Icon icon={icon} size={size} coloring={coloring} />
    </button>
  )
}
