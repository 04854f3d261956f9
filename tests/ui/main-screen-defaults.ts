// What the main screen asks of every core: an empty chat list of a connected account and no
// sticker packs. Suites that script chats replace these handlers.
import type { MockCore } from './mock-core'

export function installMainScreenDefaults(core: MockCore): void {
  const defaults: Record<string, (params: any[]) => unknown> = {
    get_chatlist_entries: () => [],
    get_chatlist_items_by_entries: () => ({}),
    get_fresh_msgs: () => [],
    get_connectivity: () => 4000,
    get_draft: () => null,
    search_messages: () => [],
    get_contact_ids: () => [],
    message_ids_to_search_results: () => ({}),
    // the header's recently used apps: none
    get_chat_media: () => [],
    // the emoji picker reads the sticker packs: none
    misc_get_stickers: () => ({}),
  }
  for (const [method, handler] of Object.entries(defaults)) if (!core.handlers.has(method)) core.handlers.set(method, handler)
}
