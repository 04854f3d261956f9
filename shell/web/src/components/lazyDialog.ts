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

/** Fetches the code of every lazy dialog once the page has painted and has time for it. */
export function preloadDialogs(): void {
  const run = () => {
    for (const load of loaders.splice(0)) load().catch(() => undefined)
  }
  const whenIdle = () => ('requestIdleCallback' in window ? requestIdleCallback(run, { timeout: 5000 }) : setTimeout(run, 0))
  // the frame after the next one: the screen just rendered is on screen by then
  requestAnimationFrame(() => requestAnimationFrame(() => void whenIdle()))
}
