import type { ChatListItemFetchResult, ChatId } from '../backend/generated'

type Load = (ids: number[]) => Promise<Record<number, ChatListItemFetchResult>>

const TRASH_CHAT_ID = 3
/** A row's reload runs at once and then holds this long: the core's events of one fetch come in
 * one by one, each after its own round trip, and all that come meanwhile share one more load. */
export const RELOAD_SETTLE_MS = 300

/**
 * The rows of the chat list by chat id, loaded as they come into view and kept current by
 * `ChatlistItemChanged`. Reloads of one chat coalesce: events while a reload runs or holds are
 * only counted, and one more reload follows when it ends.
 */
export class ChatRowCache {
  readonly rows = new Map<number, ChatListItemFetchResult>()
  private readonly loading = new Set<number>()
  private readonly reloading = new Map<number, number>()
  private listeners = new Set<() => void>()
  private generation = 0
  /** grows with every change, for external-store subscribers */
  version = 0

  constructor(
    private readonly load: Load,
    private readonly settleMs = RELOAD_SETTLE_MS,
  ) {}

  subscribe(l: () => void): () => void {
    this.listeners.add(l)
    return () => this.listeners.delete(l)
  }
  private changed() {
    this.version++
    for (const l of this.listeners) l()
  }

  /** Rows already at hand, before anyone subscribes. */
  seed(rows: Record<number, ChatListItemFetchResult>): void {
    for (const [id, row] of Object.entries(rows)) this.rows.set(Number(id), row)
    this.version++
  }

  isPending(id: number): boolean {
    return this.rows.has(id) || this.loading.has(id)
  }

  /** Loads rows that are neither cached nor on their way. */
  async loadMissing(ids: readonly number[]): Promise<void> {
    const missing = ids.filter(id => !this.isPending(id))
    if (missing.length === 0) return
    for (const id of missing) this.loading.add(id)
    const generation = this.generation
    try {
      const result = await this.load(missing)
      if (generation !== this.generation) return
      for (const [id, row] of Object.entries(result)) this.rows.set(Number(id), row)
    } finally {
      for (const id of missing) this.loading.delete(id)
      this.changed()
    }
  }

  /** A `ChatlistItemChanged` event: one chat, or every row when no chat is named. */
  async onItemChanged(chatId: ChatId | undefined, inList: readonly number[]): Promise<void> {
    if (chatId === TRASH_CHAT_ID) return
    if (chatId === undefined || chatId === 0) {
      const keep = [...this.rows.keys()].filter(id => inList.includes(id))
      this.rows.clear()
      this.reloading.clear()
      this.generation++
      if (keep.length) await this.loadMissing(keep)
      return
    }
    if (this.reloading.has(chatId)) {
      this.reloading.set(chatId, this.reloading.get(chatId)! + 1)
      return
    }
    // a row never loaded is loaded fresh when it comes into view
    if (!this.isPending(chatId)) return
    this.reloading.set(chatId, 0)
    for (;;) {
      try {
        const result = await this.load([chatId])
        if (result[chatId]) this.rows.set(chatId, result[chatId])
        this.changed()
      } catch {
        // the row keeps its last good state
      }
      await new Promise(resolve => setTimeout(resolve, this.settleMs))
      if (!this.reloading.get(chatId)) break
      this.reloading.set(chatId, 0)
    }
    this.reloading.delete(chatId)
  }
}
