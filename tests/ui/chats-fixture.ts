// Chats for the main-screen suites: a scripted chat list, full chats, drafts and sending,
// installed as handlers of the mock core.
import type { ChatListItemFetchResult, Contact, FullChat, Message, Viewtype } from '../../shell/web/src/backend/generated'
import { message } from './messages-fixture'
import type { MockCore } from './mock-core'

export type FixtureChat = {
  id: number
  name: string
  chatType?: 'Single' | 'Group' | 'Mailinglist' | 'InBroadcast' | 'OutBroadcast'
  archived?: boolean
  pinned?: boolean
  muted?: boolean
  fresh?: number
  summary?: string
  isEncrypted?: boolean
  address?: string
  contactRequest?: boolean
  members?: number
  /** the state of the last message, as the row's summary gives it */
  status?: number
  /** the summary's picture: a blob path, or the core's marker for the icon of the last message's app */
  previewImage?: string
  lastMessageId?: number
}

export type DraftRecord = { text: string | null; file: string | null; fileName: string | null; quote: number | null; viewType: string | null }

export class ChatFixture {
  chats = new Map<number, FixtureChat>()
  drafts = new Map<number, DraftRecord>()
  sent: { chatId: number; data: any }[] = []
  connectivity = 4000
  fresh: number[] = []
  /** set to make the next sends fail */
  failSend: string | null = null
  searchHits: Record<string, number[]> = {}
  /** the message ids of a chat, for clearing it */
  messageIds = new Map<number, number[]>()
  blockedContacts: number[] = []

  constructor(chats: FixtureChat[]) {
    for (const c of chats) this.chats.set(c.id, c)
  }

  static many(n: number): ChatFixture {
    const chats: FixtureChat[] = []
    for (let i = 0; i < n; i++) {
      chats.push({ id: 10 + i, name: `Chat ${i + 1}`, summary: `last message of chat ${i + 1}`, isEncrypted: true, fresh: i % 7 === 0 ? i % 5 : 0 })
    }
    return new ChatFixture(chats)
  }

  ids(flags: number | null, query: string | null): number[] {
    const all = [...this.chats.values()]
    let list = all.filter(c => (flags === 1 ? c.archived : !c.archived))
    if (query) list = all.filter(c => c.name.toLowerCase().includes(query.toLowerCase()))
    list.sort((a, b) => Number(Boolean(b.pinned)) - Number(Boolean(a.pinned)))
    const ids = list.map(c => c.id)
    if (flags !== 1 && !query && all.some(c => c.archived)) ids.unshift(6)
    return ids
  }

  item(id: number): ChatListItemFetchResult {
    if (id === 6) return { kind: 'ArchiveLink', freshMessageCounter: 0 }
    const c = this.chats.get(id)
    if (!c) return { kind: 'Error', id, error: 'no such chat' }
    const draft = this.drafts.get(id)
    return {
      kind: 'ChatListItem',
      id,
      name: c.name,
      avatarPath: null,
      color: '#6a5acd',
      lastUpdated: Date.UTC(2026, 11, 17, 9, 30) - id * 60000,
      summaryText1: draft ? 'Draft' : '',
      summaryText2: draft?.text ?? c.summary ?? '',
      summaryStatus: draft ? 19 : (c.status ?? 0),
      summaryPreviewImage: c.previewImage ?? null,
      lastMessageId: c.lastMessageId ?? null,
      freshMessageCounter: c.fresh ?? 0,
      isArchived: Boolean(c.archived),
      isPinned: Boolean(c.pinned),
      isMuted: Boolean(c.muted),
      isContactRequest: Boolean(c.contactRequest),
      isSelfTalk: false,
      isDeviceTalk: false,
      isGroup: c.chatType === 'Group',
      chatType: c.chatType ?? 'Single',
      isEncrypted: c.isEncrypted ?? true,
      isSelfInGroup: true,
      dmChatContact: (c.chatType ?? 'Single') === 'Single' ? 20 + id : null,
      wasSeenRecently: false,
      isSendingLocation: false,
      lastMessageType: null,
    }
  }

  full(id: number): FullChat {
    const c = this.chats.get(id)
    if (!c) throw new Error('no such chat')
    const address = c.address ?? `${c.name.toLowerCase().replace(/ /g, '.')}@example.org`
    const contact: Contact = {
      id: 20 + id, address, displayName: c.name, name: c.name, nameAndAddr: `${c.name} (${address})`, authName: '', color: '#6a5acd', profileImage: null,
      isVerified: false, verifierId: null, status: '', wasSeenRecently: false, lastSeen: 0, isBlocked: false, isBot: false, isKeyContact: false, e2eeAvail: false,
    }
    const members = c.members ?? (c.chatType === 'Group' ? 3 : 1)
    return {
      id,
      name: c.name,
      isEncrypted: c.isEncrypted ?? true,
      profileImage: null,
      archived: Boolean(c.archived),
      pinned: Boolean(c.pinned),
      chatType: c.chatType ?? 'Single',
      isUnpromoted: false,
      isSelfTalk: false,
      contacts: Array.from({ length: members }, () => contact),
      contactIds: Array.from({ length: members }, (_, i) => 20 + id + i),
      pastContactIds: [],
      color: '#6a5acd',
      freshMessageCounter: c.fresh ?? 0,
      isContactRequest: Boolean(c.contactRequest),
      isDeviceChat: false,
      selfInGroup: true,
      isMuted: Boolean(c.muted),
      ephemeralTimer: 0,
      canSend: true,
      wasSeenRecently: false,
      mailingListAddress: null,
    }
  }

  draftMessage(chatId: number): Partial<Message> | null {
    const d = this.drafts.get(chatId)
    if (!d) return null
    return {
      id: 9000 + chatId, chatId, fromId: 1, text: d.text ?? '', file: d.file, fileName: d.fileName, fileBytes: d.file ? 1234 : 0, fileMime: d.file ? 'image/png' : null,
      viewType: (d.viewType ?? 'Text') as Viewtype, vcardContact: null,
      quote: d.quote ? { kind: 'WithMessage', messageId: d.quote, chatId, text: 'quoted text', authorDisplayName: 'Bob', authorDisplayColor: '#6a5acd', overrideSenderName: null, image: null, isForwarded: false, viewType: 'Text' } : null,
    }
  }

  install(core: MockCore): this {
    const h = core.handlers
    h.set('get_chatlist_entries', ([, flags, query]) => this.ids(flags, query))
    h.set('get_chatlist_items_by_entries', ([, ids]) => Object.fromEntries((ids as number[]).map(id => [id, this.item(id)])))
    h.set('get_full_chat_by_id', ([, id]) => this.full(id))
    h.set('get_basic_chat_info', ([, id]) => {
      const c = this.chats.get(id)
      return { id, name: c?.name ?? '', profileImage: null, archived: Boolean(c?.archived), chatType: c?.chatType ?? 'Single', isContactRequest: Boolean(c?.contactRequest) }
    })
    h.set('get_draft', ([, id]) => this.draftMessage(id))
    h.set('misc_set_draft', ([, chatId, text, file, fileName, quote, viewType]) => {
      this.drafts.set(chatId, { text, file, fileName, quote, viewType })
    })
    h.set('remove_draft', ([, chatId]) => {
      this.drafts.delete(chatId)
    })
    h.set('send_msg', ([, chatId, data]) => {
      if (this.failSend) throw new Error(this.failSend)
      this.sent.push({ chatId, data })
      return 5000 + this.sent.length
    })
    // as a core would, the messages sent are in their chat's list
    const sentIn = (chatId: number) => this.sent.flatMap((s, i) => (s.chatId === chatId ? [5001 + i] : []))
    h.set('get_connectivity', () => this.connectivity)
    h.set('get_fresh_msgs', () => this.fresh)
    h.set('get_messages', ([, ids]) =>
      Object.fromEntries(
        (ids as number[]).flatMap(id => {
          const s = this.sent[id - 5001]
          return s ? [[id, { kind: 'message', ...message(id, s.chatId, { fromId: 1, text: s.data.text ?? '', state: 20 }) }]] : []
        }),
      ),
    )
    h.set('get_message_list_items', ([, chatId]) => sentIn(chatId).map(id => ({ kind: 'message', msg_id: id })))
    h.set('get_first_unread_message_of_chat', () => null)
    h.set('get_fresh_msg_cnt', ([, id]) => this.chats.get(id)?.fresh ?? 0)
    h.set('markseen_msgs', () => null)
    h.set('set_chat_visibility', ([, id, v]) => {
      const c = this.chats.get(id)!
      c.archived = v === 'Archived'
      c.pinned = v === 'Pinned'
    })
    h.set('set_chat_mute_duration', ([, id, d]) => {
      this.chats.get(id)!.muted = d.kind !== 'NotMuted'
    })
    h.set('delete_chat', ([account, id], core) => {
      this.chats.delete(id)
      // as the core does: the list is fetched again
      core.pushEvent(account, { kind: 'ChatlistChanged' })
    })
    h.set('get_message_ids', ([, id]) => this.messageIds.get(id) ?? [])
    h.set('delete_messages', ([, ids]) => {
      for (const [chatId, own] of this.messageIds) this.messageIds.set(chatId, own.filter(m => !(ids as number[]).includes(m)))
    })
    h.set('block_contact', ([, contactId]) => {
      this.blockedContacts.push(contactId)
    })
    h.set('leave_group', () => null)
    h.set('search_messages', ([, q]) => this.searchHits[q] ?? [])
    h.set('message_ids_to_search_results', ([, ids]) =>
      Object.fromEntries((ids as number[]).map(id => [id, { id, authorProfileImage: null, authorName: 'Bob', authorColor: '#6a5acd', authorId: 20, chatId: 10, chatName: 'Chat 1', chatColor: '#6a5acd', chatProfileImage: null, chatType: 'Single', isChatContactRequest: false, isChatArchived: false, message: `hit number ${id} of the search`, timestamp: 1766000000 }])),
    )
    h.set('get_chat_securejoin_qr_code_svg', () => ['OPENPGP4FPR:x', '<svg xmlns="http://www.w3.org/2000/svg"/>'])
    return this
  }
}
