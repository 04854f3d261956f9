import { getLogger } from '../../shared/logger'

const log = getLogger('renderer/message-list/scheduler')

type LockName = 'scroll' | 'queue'
type AnyEffect = (...args: any[]) => Promise<unknown>
type Pending = () => Promise<unknown>

/**
 * Serialises the message list's effects on the page's single thread. `queue` runs one
 * effect at a time; `scroll` stays held from a page fetch until the view has carried out
 * the scroll instruction it produced. Pending calls run last in, first out.
 */
export class ChatStoreScheduler {
  private locks: Record<LockName, boolean> = { scroll: false, queue: false }
  private pending: Pending[] = []

  isLocked(lock: LockName): boolean {
    return this.locks[lock]
  }
  lock(lock: LockName): void {
    this.locks[lock] = true
  }
  unlock(lock: LockName): void {
    this.locks[lock] = false
  }

  lockedEffect<F extends AnyEffect>(lock: LockName, effect: F, name: string) {
    return async (...args: Parameters<F>): Promise<unknown> => {
      if (this.locks[lock]) {
        log.debug('lockedEffect: ' + name + ": We're locked, dropping effect")
        return false
      }
      this.lock(lock)
      let result: unknown
      try {
        result = await effect(...args)
      } catch (error) {
        log.error('lockedEffect: ' + name + ': error in called effect: ' + String(error))
        this.unlock(lock)
        return undefined
      }
      // any other result leaves the lock to the view, which releases it after scrolling
      if (result === false) this.unlock(lock)
      return result
    }
  }

  queuedEffect<F extends AnyEffect>(effect: F, name: string) {
    const run = async (...args: Parameters<F>): Promise<unknown> => {
      if (this.locks.queue) {
        this.pending.push(() => effect(...args))
        return false
      }
      this.lock('queue')
      let result: unknown
      try {
        result = await effect(...args)
      } catch (error) {
        log.error('Error in queuedEffect ' + name + ':', error)
        this.unlock('queue')
        return undefined
      }
      this.afterRun()
      return result
    }
    return run
  }

  lockedQueuedEffect<F extends AnyEffect>(lock: LockName, effect: F, name: string) {
    return async (...args: Parameters<F>): Promise<unknown> => {
      if (this.locks.queue || this.locks[lock]) {
        // runs later without a second look at the lock
        this.pending.push(() => effect(...args))
        return false
      }
      this.lock('queue')
      let result: unknown
      try {
        result = await effect(...args)
      } catch (error) {
        const e = error as Error
        log.error('Error in lockedQueuedEffect ' + name + ': ' + e?.name + ' ' + e?.message)
        this.unlock('queue')
        return undefined
      }
      this.afterRun()
      return result
    }
  }

  private afterRun(): void {
    if (this.pending.length > 0) setTimeout(() => void this.tickRunQueuedEffect(), 0)
    else this.unlock('queue')
  }

  private async tickRunQueuedEffect(): Promise<void> {
    const next = this.pending.pop()
    if (!next) {
      this.unlock('queue')
      return
    }
    try {
      await next()
    } catch (error) {
      log.error('tickRunQueuedEffect: error in effect: ' + String(error))
    }
    setTimeout(() => void this.tickRunQueuedEffect(), 0)
  }
}
