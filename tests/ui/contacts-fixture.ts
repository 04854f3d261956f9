// Contacts and groups for the dialog suites: the contact methods of the core (list, lookup,
// create, delete, block, rename, encryption info) and group creation and membership, answered
// from a small address book in the shapes of the real methods.
import type { MockCore } from './mock-core'

export type FixtureContact = {
  id: number
  address: string
  name?: string
  authName?: string
  status?: string
  isVerified?: boolean
  verifierId?: number | null
  isBlocked?: boolean
  isKeyContact?: boolean
  isBot?: boolean
  lastSeen?: number
  /** known to lookups but not listed (a contact the user never wrote to) */
  hidden?: boolean
}

export type FixtureGroup = { id: number; name: string; chatType: string; isEncrypted: boolean; members: number[]; past: number[]; canSend?: boolean; selfInGroup?: boolean; profileImage?: string | null }

export class ContactFixture {
  contacts = new Map<number, FixtureContact>()
  groups = new Map<number, FixtureGroup>()
  nextContactId = 100
  nextChatId = 200
  /** chat ids of one-to-one chats by contact */
  dmChats = new Map<number, number>()

  constructor(contacts: FixtureContact[], groups: FixtureGroup[] = []) {
    this.contacts.set(1, { id: 1, address: 'alice@example.org', name: 'Me', isKeyContact: true })
    // copies: suites share their tables, and what one session changes must not reach the next
    for (const c of contacts) this.contacts.set(c.id, structuredClone(c))
    for (const g of groups) this.groups.set(g.id, structuredClone(g))
  }

  record(id: number): any {
    const c = this.contacts.get(id)
    if (!c) throw new Error(`contact ${id} does not exist`)
    const displayName = c.name || c.authName || c.address
    return {
      id,
      address: c.address,
      displayName,
      name: c.name ?? '',
      authName: c.authName ?? '',
      color: '#2e8b57',
      profileImage: null,
      isVerified: Boolean(c.isVerified),
      verifierId: c.verifierId ?? null,
      status: c.status ?? '',
      wasSeenRecently: false,
      isBlocked: Boolean(c.isBlocked),
      isKeyContact: c.isKeyContact ?? true,
      isBot: Boolean(c.isBot),
      lastSeen: c.lastSeen ?? 0,
    }
  }

  ids(flags: number, query: string | null): number[] {
    const q = (query ?? '').toLowerCase()
    return [...this.contacts.values()]
      .filter(c => !c.hidden && !c.isBlocked && (c.id !== 1 || (flags & 2) !== 0))
      .filter(c => !q || c.address.toLowerCase().includes(q) || (c.name ?? '').toLowerCase().includes(q))
      .map(c => c.id)
  }

  fullGroup(g: FixtureGroup): any {
    return {
      id: g.id,
      name: g.name,
      isEncrypted: g.isEncrypted,
      profileImage: g.profileImage ?? null,
      archived: false,
      pinned: false,
      chatType: g.chatType,
      isUnpromoted: false,
      isSelfTalk: false,
      contacts: g.members.map(id => this.record(id)),
      contactIds: [...g.members],
      pastContactIds: [...g.past],
      color: '#b8860b',
      freshMessageCounter: 0,
      isContactRequest: false,
      isDeviceChat: false,
      selfInGroup: g.selfInGroup ?? g.members.includes(1),
      isMuted: false,
      ephemeralTimer: 0,
      canSend: g.canSend ?? true,
      wasSeenRecently: false,
      mailingListAddress: null,
    }
  }

  private newGroup(name: string, chatType: string, isEncrypted: boolean): number {
    const id = this.nextChatId++
    this.groups.set(id, { id, name, chatType, isEncrypted, members: [1], past: [] })
    return id
  }

  private group(chatId: number): FixtureGroup {
    const g = this.groups.get(chatId)
    if (!g) throw new Error(`chat ${chatId} is not a group`)
    return g
  }

  install(core: MockCore): this {
    const h = core.handlers
    h.set('get_contact_ids', ([, flags, query]) => this.ids(flags, query))
    h.set('get_contacts_by_ids', ([, ids]) => Object.fromEntries((ids as number[]).filter(id => this.contacts.has(id)).map(id => [id, this.record(id)])))
    h.set('get_contact', ([, id]) => this.record(id))
    h.set('lookup_contact_id_by_addr', ([, addr]) => [...this.contacts.values()].find(c => c.address.toLowerCase() === String(addr).toLowerCase())?.id ?? null)
    h.set('create_contact', ([, addr, name]) => {
      const found = [...this.contacts.values()].find(c => c.address.toLowerCase() === String(addr).toLowerCase())
      if (found) {
        found.hidden = false
        return found.id
      }
      if (!/^[^\s@]+@[^\s@]+$/.test(addr)) throw new Error(`invalid address: ${addr}`)
      const id = this.nextContactId++
      this.contacts.set(id, { id, address: addr, name: name ?? '', isKeyContact: false })
      return id
    })
    h.set('delete_contact', ([, id]) => {
      this.contacts.delete(id)
    })
    h.set('change_contact_name', ([, id, name]) => {
      this.contacts.get(id)!.name = name
    })
    h.set('get_blocked_contacts', () => [...this.contacts.values()].filter(c => c.isBlocked).map(c => this.record(c.id)))
    h.set('unblock_contact', ([, id]) => {
      this.contacts.get(id)!.isBlocked = false
    })
    h.set('get_contact_encryption_info', ([, id]) => `End-to-end encryption available.\n\n${this.record(id).address}:\nAB12 CD34`)
    h.set('get_chat_encryption_info', ([, id]) => `Chat ${id}: end-to-end encryption available.`)
    h.set('create_chat_by_contact_id', ([, id]) => {
      this.record(id)
      if (!this.dmChats.has(id)) this.dmChats.set(id, this.nextChatId++)
      return this.dmChats.get(id)
    })
    h.set('create_group_chat', ([, name]) => this.newGroup(name, 'Group', true))
    h.set('create_group_chat_unencrypted', ([, name]) => this.newGroup(name, 'Group', false))
    h.set('create_broadcast', ([, name]) => this.newGroup(name, 'OutBroadcast', true))
    h.set('add_contact_to_chat', ([, chatId, contactId]) => {
      this.record(contactId)
      const g = this.group(chatId)
      if (!g.members.includes(contactId)) g.members.push(contactId)
    })
    h.set('remove_contact_from_chat', ([, chatId, contactId]) => {
      const g = this.group(chatId)
      g.members = g.members.filter(id => id !== contactId)
      g.past.push(contactId)
    })
    h.set('set_chat_name', ([, chatId, name]) => {
      const g = this.groups.get(chatId)
      if (g) g.name = name
    })
    h.set('set_chat_profile_image', ([, chatId, image]) => {
      const g = this.groups.get(chatId)
      if (g) g.profileImage = image
    })
    h.set('get_chat_securejoin_qr_code_svg', ([, chatId]) => [
      `https://i.avelin.chat/#X=${chatId ?? 'self'}`,
      '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="white"/><rect x="1" y="1" width="3" height="3"/><rect x="6" y="1" width="3" height="3"/><rect x="1" y="6" width="3" height="3"/></svg>',
    ])
    return this
  }

  /** Full chats of the groups here, the others from `fallback`. */
  installGroups(core: MockCore, fallback?: (id: number) => any): this {
    core.handlers.set('get_full_chat_by_id', ([, id]) => {
      const g = this.groups.get(id)
      if (g) return this.fullGroup(g)
      const dm = [...this.dmChats].find(([, chatId]) => chatId === id)
      if (dm) return { ...this.fullGroup({ id, name: this.record(dm[0]).displayName, chatType: 'Single', isEncrypted: true, members: [dm[0]], past: [] }), selfInGroup: false }
      if (fallback) return fallback(id)
      throw new Error('no such chat')
    })
    core.handlers.set('get_basic_chat_info', ([, id]) => {
      const g = this.groups.get(id)
      return { id, name: g?.name ?? '', profileImage: g?.profileImage ?? null, chatType: g?.chatType ?? 'Single', isSelfTalk: false }
    })
    return this
  }
}
