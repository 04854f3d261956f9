import React from 'react'
import { withoutBidiControls } from '../message/bidi'

/**
 * A name someone chose (contact, group, chat, app, sender, file), as the interface shows it in a
 * line of text: without direction controls, so that it reads in the order its characters are in,
 * and isolated, so that its direction reaches neither the text around it nor the other way round.
 * `children` follow the name inside the isolate (": " after a sender). A block or a button isolates
 * its content already and shows `withoutBidiControls(name)`.
 */
export function ShownName({ name, className, children }: { name: string; className?: string; children?: React.ReactNode }) {
  return (
    <bdi className={className}>
      {withoutBidiControls(name)}
      {children}
    </bdi>
  )
}
