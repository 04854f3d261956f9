import type { Contact } from '../backend/generated'

/** What the image chooser offers. */
export const IMAGE_EXTENSIONS = ['jpg', 'jpeg', 'png', 'apng', 'gif', 'webp']

/** The last part of a path, on either kind of separator. */
export const baseName = (path: string) => path.split(/[\\/]/).pop() ?? path

/** The folder holding a file. */
export const folderOf = (path: string) => path.replace(/[\\/][^\\/]*$/, '') || path

/**
 * A contact card's file name: the name, else the address, kept to ASCII letters, digits and
 * underscores, so that no name can reach outside the temporary folder or upset a receiver.
 */
export function vcardFileName(contact: Pick<Contact, 'displayName' | 'address'>): string {
  const stem = (contact.displayName || contact.address).replace(/[^A-Za-z0-9_]/g, '')
  return `VCard-${stem}.vcf`
}

/** A dropped file is sent as a picture only for these exact extensions (upper case stays a file). */
export function droppedViewType(path: string): 'Image' | 'File' {
  return /\.(jpg|jpeg|png)$/.test(baseName(path)) ? 'Image' : 'File'
}

/** The names the question before sending dropped files lists: without their extensions. */
export function droppedFileLabel(path: string): string {
  const name = baseName(path)
  const dot = name.lastIndexOf('.')
  return dot > 0 ? name.slice(0, dot) : name
}
