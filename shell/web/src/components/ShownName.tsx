import React from 'react'
import { withoutBidiControls } from '../message/bidi'

/**
 * A name someone chose (contact, group, chat, app, sender, file), as the interface shows it:
 * without direction controls, so that it reads in the order its characters are in, and isolated,
 * so that its direction reaches neither the text around it nor the other way round.
 */
export function ShownName({ name }: { name: string }) {
  return <bdi>{withoutBidiControls(name)}</bdi>
}
