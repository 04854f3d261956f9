// The files tab's search, also the bold part of a message search hit: a text matches when it
// contains the query, ignoring case.
import { withoutBidiControls } from '../message/bidi'

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

/** The name split around the first occurrence of `query`; null when it does not occur. */
export function findInName(name: string, query: string): { before: string; match: string; after: string } | null {
  if (query === '') return { before: name, match: '', after: '' }
  const found = new RegExp(escapeRegExp(query), 'iu').exec(name)
  if (!found) return null
  return { before: name.slice(0, found.index), match: found[0], after: name.slice(found.index + found[0].length) }
}

/** Searched as shown: without direction controls, which the tiles leave out. */
export function matchingFiles<T extends { fileName: string | null }>(files: readonly T[], query: string): T[] {
  return files.filter(f => findInName(withoutBidiControls(f.fileName ?? ''), query) !== null)
}
