// built once: a segmenter per avatar and render was a large part of drawing a list of chats
let graphemes: Intl.Segmenter | null = null
const segmenter = () => (graphemes ??= new Intl.Segmenter(undefined, { granularity: 'grapheme' }))

/** Where the user-perceived character at `index` begins: a cut there splits no emoji, no
 * surrogate pair and no letter from its marks. */
export function graphemeStart(text: string, index: number): number {
  return segmenter().segment(text).containing(index)?.index ?? index
}

// what cannot start a name on its own: controls, invisible format characters (zero width space,
// direction controls, byte order mark), spaces and combining marks without a base
const UNSEEN_START = /^[\p{Cc}\p{Cf}\p{Z}\p{M}\s]+/u

/** First user-perceived character of the name (or else the address), upper-cased; what is not
 * seen at their start does not count. */
export function avatarInitial(name: string, address?: string): string {
  const source = name.replace(UNSEEN_START, '') || (address ?? '').replace(UNSEEN_START, '')
  if (!source) return ''
  const first = segmenter().segment(source)[Symbol.iterator]().next().value
  return first ? first.segment.toUpperCase() : ''
}

export function truncateText(text: string, maximum: number): string {
  const chars = Array.from(text)
  return chars.length > maximum ? chars.slice(0, maximum).join('') + '…' : text
}

export type Throttled<A extends unknown[]> = ((...args: A) => void) & { cancel: () => void }

/**
 * The first call runs at once; later calls replace a pending run that happens once at least
 * `wait` ms have passed since the last run.
 */
export function throttle<A extends unknown[]>(fn: (...args: A) => void, wait: number): Throttled<A> {
  let lastRun: number | null = null
  let timer: ReturnType<typeof setTimeout> | null = null
  // The monotonic clock to the fraction of a millisecond, and the wait rounded up: whole-ms
  // wall-clock readings let two runs come up to a millisecond less than `wait` apart.
  const run = (args: A) => {
    lastRun = performance.now()
    fn(...args)
  }
  const throttled = ((...args: A) => {
    if (timer !== null) clearTimeout(timer)
    timer = null
    if (lastRun === null) {
      run(args)
      return
    }
    const remaining = Math.max(0, Math.ceil(wait - (performance.now() - lastRun)))
    timer = setTimeout(() => {
      timer = null
      run(args)
    }, remaining)
  }) as Throttled<A>
  throttled.cancel = () => {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }
  return throttled
}

/**
 * Runs `fn` at once; calls while a run is under way only ask for one more run after it, so a
 * burst of calls costs at most two runs and the last one starts after the last call.
 */
export function coalesced(fn: () => Promise<unknown>): () => void {
  let running = false
  let again = false
  const run = () => {
    if (running) {
      again = true
      return
    }
    running = true
    void fn().finally(() => {
      running = false
      if (again) {
        again = false
        run()
      }
    })
  }
  return run
}

export function generateRandomUUID(): string {
  return crypto.randomUUID()
}

export const TIME = {
  zero: 0,
  second: 1,
  minute: 60,
  hour: 3600,
  day: 86400,
  week: 604800,
  year: 31536000,
} as const

export const AUTODELETE_DURATIONS = {
  never: 0,
  atOnce: 1,
  oneHour: 3600,
  oneDay: 86400,
  oneWeek: 604800,
  fiveWeeks: 3024000,
  oneYear: 31536000,
} as const

/** Runs `fn` in an idle moment, at the latest after `timeout` ms; the result cancels it. */
export function whenIdle(fn: () => void, timeout: number): () => void {
  if ('requestIdleCallback' in window) {
    const id = requestIdleCallback(fn, { timeout })
    return () => cancelIdleCallback(id)
  }
  const id = setTimeout(fn, 0)
  return () => clearTimeout(id)
}

/** Runs `run` once the screen rendered now is on screen (the frame after the next one) and the
 * page has an idle moment: work that must not delay it. */
export function afterPaint(run: () => void): void {
  requestAnimationFrame(() => requestAnimationFrame(() => void whenIdle(run, 5000)))
}

export const IMAGE_EXTENSIONS = ['jpg', 'jpeg', 'png', 'apng', 'gif', 'webp']
export const PRODUCT_NAME = 'Avelin'

/**
 * Answers asked for ahead of their askers, each served at most once: a taker gets the answer
 * and later takers none, so they ask afresh. An answer nobody takes must not report its failure
 * as unhandled; the one that takes it sees the failure.
 */
export class TakeOnce<K> {
  private readonly answers = new Map<K, Promise<unknown>>()

  put(key: K, answer: Promise<unknown>): void {
    answer.catch(() => undefined)
    this.answers.set(key, answer)
  }

  /** The answer for `key` once, else undefined. */
  take<T>(key: K): Promise<T> | undefined {
    const answer = this.answers.get(key) as Promise<T> | undefined
    this.answers.delete(key)
    return answer
  }

  drop(key: K): void {
    this.answers.delete(key)
  }

  clear(): void {
    this.answers.clear()
  }

  get size(): number {
    return this.answers.size
  }
}
