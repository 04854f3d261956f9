import { useCallback, useEffect, useState, useSyncExternalStore } from 'react'
import { getLogger, type Logger } from '../../shared/logger'

export type Action = { type: string; payload?: unknown; id?: number }
type Reducer<S> = (action: Action, state: S) => S
type Effect<S> = (action: Action, state: S) => void
type Listener<S> = (state: S) => void

/** A small observable store: reducers make the next state, effects react to actions. */
export class Store<S> {
  private listeners: Listener<S>[] = []
  private reducers: Reducer<S>[] = []
  private effects: Effect<S>[] = []
  private _log: Logger | null = null

  constructor(public state: S, readonly name = 'Store') {}

  get log(): Logger {
    this._log ??= getLogger('renderer/stores/' + this.name)
    return this._log
  }

  getState(): S {
    return this.state
  }

  dispatch(action: Action): void {
    this.log.debug('DISPATCH of type', action.type)
    let state = this.state
    for (const reducer of this.reducers) state = reducer(action, state)
    for (const effect of this.effects) effect(action, state)
    if (state !== this.state) {
      this.log.debug(`DISPATCHING of "${action.type}" changed the state.`)
      this.replace(state)
    }
  }

  subscribe(listener: Listener<S>): () => void {
    this.listeners.push(listener)
    return () => this.unsubscribe(listener)
  }

  unsubscribe(listener: Listener<S>): void {
    this.listeners = this.listeners.filter(l => l !== listener)
  }

  attachReducer(reducer: Reducer<S>): void {
    this.reducers.push(reducer)
  }

  attachEffect(effect: Effect<S>): void {
    this.effects.push(effect)
  }

  setState(fn: (state: S) => S | undefined, description: string): void {
    const next = fn(this.state)
    if (next === undefined) return
    this.log.debug(`${description} changed the state`)
    this.replace(next)
  }

  private replace(state: S): void {
    this.state = state
    for (const listener of this.listeners.slice()) listener(state)
  }
}

export function useStore<S>(store: Store<S>): [S, Store<S>['dispatch']] {
  const [state, setState] = useState(store.getState())
  useEffect(() => {
    setState(store.getState())
    return store.subscribe(setState)
  }, [store])
  return [state, store.dispatch.bind(store)]
}

/** One value derived from a store's state: the component renders again only when it changes. */
export function useStoreValue<S, T>(store: Store<S>, select: (state: S) => T): T {
  const subscribe = useCallback((changed: () => void) => store.subscribe(changed), [store])
  return useSyncExternalStore(subscribe, () => select(store.getState()))
}
