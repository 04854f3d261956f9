import type { FullChat, ChatId } from '../backend/generated'

/**
 * The promise side of choosing a chat: each choice resolves true once its chat's record
 * is there, or false when a later choice came first.
 */
export class PendingSelection {
  private pending: { chatId: ChatId; resolve: (loaded: boolean) => void } | null = null

  start(chatId: ChatId): Promise<boolean> {
    this.pending?.resolve(false)
    return new Promise<boolean>(resolve => {
      this.pending = { chatId, resolve }
    })
  }

  /** Called with every record the fetch delivers; returns the chat when a choice completed. */
  loaded(chat: Pick<FullChat, 'id' | 'archived'> | null): Pick<FullChat, 'id' | 'archived'> | null {
    if (!chat || !this.pending || this.pending.chatId !== chat.id) return null
    const { resolve } = this.pending
    this.pending = null
    resolve(true)
    return chat
  }
}
