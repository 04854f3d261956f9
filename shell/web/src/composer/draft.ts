import { getLogger } from '../../shared/logger'
import type { Message, MessageQuote, Viewtype, AccountId, ChatId, MsgId } from '../backend/generated'

const log = getLogger('renderer/composer/draft')

export const DRAFT_STORE_DELAY = 15000

export type DraftObject = {
  chatId: ChatId
  id: number
  text: string
  /** null: none; an empty path: removed here and not stored yet */
  file: string | null
  fileName: string | null
  fileBytes: number
  fileMime: string | null
  viewType: Viewtype
  vcardContact: Message['vcardContact']
  quote: MessageQuote | { kind: 'WithMessage'; messageId: MsgId; text?: undefined } | null
}

export const emptyDraft = (chatId: ChatId): DraftObject => ({
  chatId,
  id: 0,
  text: '',
  file: null,
  fileName: null,
  fileBytes: 0,
  fileMime: null,
  viewType: 'Text',
  vcardContact: null,
  quote: null,
})

export const isDraftEmpty = (d: DraftObject) => !d.text && !d.file && !d.quote

export type DraftBackend = {
  getDraft(accountId: AccountId, chatId: ChatId): Promise<Message | null>
  miscSetDraft(
    accountId: AccountId,
    chatId: ChatId,
    text: string | null,
    file: string | null,
    fileName: string | null,
    quotedMessageId: MsgId | null,
    viewType: Viewtype | null,
  ): Promise<null>
  removeDraft(accountId: AccountId, chatId: ChatId): Promise<null>
}

function fromMessage(chatId: ChatId, m: Message): DraftObject {
  return {
    chatId,
    id: m.id,
    text: m.text ?? '',
    file: m.file,
    fileName: m.fileName,
    fileBytes: m.fileBytes,
    fileMime: m.fileMime,
    viewType: m.viewType || 'Text',
    vcardContact: m.vcardContact,
    quote: m.quote,
  }
}

const quotedId = (d: DraftObject) => (d.quote?.kind === 'WithMessage' ? d.quote.messageId : null)

/** Stores a draft as the chat's draft message, or removes the stored one for an empty draft. */
export async function storeDraft(backend: DraftBackend, accountId: AccountId, d: DraftObject): Promise<void> {
  try {
    if (isDraftEmpty(d)) await backend.removeDraft(accountId, d.chatId)
    else await backend.miscSetDraft(accountId, d.chatId, d.text || null, d.file || null, d.fileName, quotedId(d), d.viewType)
  } catch (error) {
    log.error('failed to store the draft', error)
  }
}

/**
 * The interface's copy of the open chat's draft and its storage in the core. Typed text is
 * stored after a quiet period; files and quotes are stored at once and read back, because
 * the core fills in sizes, types and quote texts. Answers for a chat that is no longer open
 * are dropped.
 */
export class DraftController {
  draft: DraftObject | null = null
  loading = false
  private canSend = false
  private timer: ReturnType<typeof setTimeout> | null = null
  private token = 0
  private readonly listeners = new Set<() => void>()
  /** stores of drafts still on their way, so that a flush can wait for them */
  private inFlight = new Set<Promise<unknown>>()

  constructor(
    private readonly backend: DraftBackend,
    readonly accountId: AccountId,
  ) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener)
    return () => this.listeners.delete(listener)
  }

  private set(draft: DraftObject | null) {
    this.draft = draft
    for (const l of this.listeners) l()
  }

  /** Opens a chat: the pending store of the previous one is carried out first. `read`: its
   * draft's read if already under way. */
  async open(chatId: ChatId | null, canSend: boolean, read?: Promise<Message | null>): Promise<void> {
    void this.flush()
    const token = ++this.token
    this.canSend = canSend
    if (chatId === null || !canSend) {
      this.loading = false
      this.set(chatId === null ? null : emptyDraft(chatId))
      return
    }
    this.loading = true
    this.set(emptyDraft(chatId))
    try {
      const m = await (read ?? this.backend.getDraft(this.accountId, chatId))
      if (token !== this.token) return
      this.loading = false
      this.set(m ? fromMessage(chatId, m) : emptyDraft(chatId))
    } catch (error) {
      if (token !== this.token) return
      this.loading = false
      log.error('failed to load the draft', error)
      this.set(emptyDraft(chatId))
    }
  }

  /** Ends the controller's life: pending text is stored, later answers are ignored. */
  close(): Promise<void> {
    const done = this.flush()
    this.token++
    return done
  }

  updateText(chatId: ChatId, text: string): void {
    if (!this.draft || this.draft.chatId !== chatId) {
      log.warn("chat Id and InputChatId don't match, do nothing")
      return
    }
    this.set({ ...this.draft, text })
    this.schedule()
  }

  private schedule() {
    if (!this.canSend) return
    this.cancelPending()
    const draft = this.draft
    this.timer = setTimeout(() => {
      this.timer = null
      if (draft && this.draft) void this.track(this.store(this.draft))
    }, DRAFT_STORE_DELAY)
  }

  private cancelPending() {
    if (this.timer !== null) clearTimeout(this.timer)
    this.timer = null
  }

  get hasPending(): boolean {
    return this.timer !== null
  }

  /** The draft whose store waits for the quiet period to end, if any. */
  get pendingDraft(): DraftObject | null {
    return this.timer !== null ? this.draft : null
  }

  /** Stores a pending draft at once and resolves once every store on its way is done. */
  async flush(): Promise<void> {
    if (this.timer !== null && this.draft) {
      this.cancelPending()
      void this.track(this.store(this.draft))
    }
    await Promise.allSettled([...this.inFlight])
  }

  private track<T>(p: Promise<T>): Promise<T> {
    this.inFlight.add(p)
    void p.finally(() => this.inFlight.delete(p)).catch(() => {})
    return p
  }

  private store(d: DraftObject): Promise<void> {
    return storeDraft(this.backend, this.accountId, d)
  }

  /** Stores now and takes everything but the text from the core's copy. */
  async saveAndRefetch(): Promise<void> {
    if (!this.draft) return
    this.cancelPending()
    const token = this.token
    const chatId = this.draft.chatId
    await this.track(this.store(this.draft))
    if (token !== this.token) return
    const m = await this.backend.getDraft(this.accountId, chatId)
    if (token !== this.token || !this.draft) return
    const text = this.draft.text
    this.set({ ...(m ? fromMessage(chatId, m) : emptyDraft(chatId)), text })
  }

  async addFile(path: string, fileName: string | null, viewType: Viewtype): Promise<void> {
    if (!this.draft) return
    this.set({ ...this.draft, file: path, fileName, viewType, fileBytes: 0, fileMime: null })
    await this.saveAndRefetch()
  }

  removeFile(): void {
    if (!this.draft) return
    this.set({ ...this.draft, file: '', fileName: null, fileBytes: 0, fileMime: null, vcardContact: null, viewType: 'Text' })
    this.schedule()
  }

  removeQuote(): void {
    if (!this.draft) return
    this.set({ ...this.draft, quote: null })
    this.schedule()
  }

  /** Drops the quote of a message that is gone; the text stays. */
  dropQuoteOf(chatId: ChatId, messageId: MsgId): void {
    const d = this.draft
    if (d?.chatId === chatId && d.quote?.kind === 'WithMessage' && d.quote.messageId === messageId) this.removeQuote()
  }

  /** Quotes a message; kinds whose quote text the core words itself are read back at once. */
  quote(message: Message | number): void {
    if (!this.draft) return
    if (typeof message === 'number') {
      this.set({ ...this.draft, quote: { kind: 'WithMessage', messageId: message } })
      void this.saveAndRefetch()
      return
    }
    const image = ['Image', 'Sticker', 'Gif'].includes(message.viewType) ? message.file : null
    this.set({
      ...this.draft,
      quote: {
        kind: 'WithMessage',
        chatId: message.chatId,
        isForwarded: message.isForwarded,
        overrideSenderName: message.overrideSenderName,
        authorDisplayColor: message.sender.color,
        authorDisplayName: message.sender.displayName,
        text: message.text,
        viewType: message.viewType,
        image,
        messageId: message.id,
      },
    })
    if (['Text', 'Image', 'Sticker', 'Gif'].includes(message.viewType)) this.schedule()
    else void this.saveAndRefetch()
  }

  /** Replaces the interface copy without storing it. */
  setDraftState(draft: DraftObject): void {
    this.cancelPending()
    this.set(draft)
  }

  clearDraftState(): void {
    if (this.draft) this.setDraftState(emptyDraft(this.draft.chatId))
  }

  removeStored(chatId: ChatId): Promise<null> {
    return this.backend.removeDraft(this.accountId, chatId)
  }
}

/** Reply-to by keyboard: the message to quote next, `null` to drop the quote, `undefined` for nothing. */
export function replyToTarget(candidates: readonly number[], quoted: number | null, direction: 'up' | 'down'): number | null | undefined {
  if (candidates.length === 0) return undefined
  if (quoted === null) return direction === 'up' ? candidates[candidates.length - 1] : undefined
  const at = candidates.lastIndexOf(quoted)
  if (at < 0) return null
  if (direction === 'down' && at === candidates.length - 1) return null
  const next = direction === 'up' ? at - 1 : at + 1
  return next >= 0 && next < candidates.length ? candidates[next] : undefined
}
