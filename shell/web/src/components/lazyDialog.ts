// Dialogs whose code is fetched when first opened: the first screen then neither downloads nor
// runs them. The dialog stack draws each dialog inside a suspense boundary of its own, and
// once the start is done the chunks are fetched ahead, so a later opening waits for nothing.
import { lazy, type ComponentType } from 'react'

const loaders: (() => Promise<unknown>)[] = []

/** A dialog component that loads itself; `load` resolves to the real component. */
export function lazyDialog<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  loaders.push(load)
  return lazy(async () => ({ default: await load() }))
}

/** Fetches the code of every lazy dialog once the page has time for it. */
export function preloadDialogs(): void {
  const run = () => {
    for (const load of loaders.splice(0)) load().catch(() => undefined)
  }
  if ('requestIdleCallback' in window) requestIdleCallback(run, { timeout: 2000 })
  else setTimeout(run, 0)
}
