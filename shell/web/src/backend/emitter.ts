// A small ordered event emitter: listeners run on a snapshot, so registering or removing
// listeners while an event is being emitted only affects later emits. The lists are
// replaced, never changed in place, which makes the snapshot free.
type Listener = (...args: any[]) => void

export class Emitter<Events extends Record<string, Listener>> {
  private listeners = new Map<keyof Events, Listener[]>()

  on<K extends keyof Events>(name: K, listener: Events[K]): void {
    const list = this.listeners.get(name)
    this.listeners.set(name, list ? [...list, listener] : [listener])
  }

  once<K extends keyof Events>(name: K, listener: Events[K]): void {
    const wrapper = ((...args: unknown[]) => {
      this.off(name, wrapper as Events[K])
      listener(...args)
    }) as Events[K]
    this.on(name, wrapper)
  }

  off<K extends keyof Events>(name: K, listener: Events[K]): void {
    const list = this.listeners.get(name)
    if (!list) return
    const rest = list.filter(l => l !== listener)
    if (rest.length === 0) this.listeners.delete(name)
    else this.listeners.set(name, rest)
  }

  emit<K extends keyof Events>(name: K, ...args: Parameters<Events[K]>): void {
    const list = this.listeners.get(name)
    if (!list) return
    for (let i = 0; i < list.length; i++) {
      try {
        list[i](...args)
      } catch (error) {
        console.error(`event listener for event '${String(name)}' threw an error:`, error)
      }
    }
  }

  listenerCount(name: keyof Events): number {
    return this.listeners.get(name)?.length ?? 0
  }
}
