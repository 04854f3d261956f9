// Dialogs whose code is fetched when first opened: the first screen then neither downloads nor
// runs them. The dialog stack draws each dialog inside a suspense boundary of its own, and
// once the start is done the chunks are fetched ahead, so a later opening waits for nothing.
import { lazy, type ComponentType } from 'react'
import { afterPaint } from '../../shared/util'

const loaders: (() => Promise<unknown>)[] = []

/** A dialog component that loads itself; `load` resolves to the real component. */
export function lazyDialog<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  loaders.push(load)
  return lazy(async () => ({ default: await load() }))
}

export type Settled<T> = Promise<T> & { status?: 'fulfilled' | 'rejected'; value?: T; reason?: unknown }

/**
 * `load` run once; its promise carries its outcome as `status` and `value` once settled,
 * which React's `use` reads to render at once instead of suspending.
 */
export function settledLoader<T>(load: () => Promise<T>): () => Promise<T> {
  let loading: Settled<T> | null = null
  return () => {
    if (!loading) {
      const started: Settled<T> = load()
      started.then(
        value => Object.assign(started, { status: 'fulfilled', value }),
        reason => Object.assign(started, { status: 'rejected', reason }),
      )
      loading = started
    }
    return loading
  }
}

/** Code to fetch ahead with the dialogs'. */
export function preloadLater(load: () => Promise<unknown>): void {
  loaders.push(load)
}

/** Fetches the code of every lazy dialog once the page has painted and has time for it. */
export function preloadDialogs(): void {
  afterPaint(() => {
    for (const load of loaders.splice(0)) load().catch(() => undefined)
  })
}
