import type { BaseAvelin } from './client'
import { type MuteDuration, type Qr, AccountId, ChatId, ContactId, MsgId } from './generated'

/** The core's special ids: contacts and messages up to the last special one are not real ones. */
export const C = {
  CONTACT_ID_SELF: ContactId(1),
  CONTACT_ID_DEVICE: ContactId(5),
  CONTACT_ID_LAST_SPECIAL: ContactId(9),
  MSG_ID_LAST_SPECIAL: MsgId(9),
  CHAT_ID_NONE: ChatId(0),
} as const

type Hooks = {
  selectedAccountId: () => AccountId | undefined
  deleteWebxdcAccountData: (accountId: AccountId) => Promise<void>
  clearNotifications: (accountId: AccountId, chatId: ChatId) => void
  refetchChatlist?: () => void
}

/** Backend calls with interface side effects; `hooks` connect them to the page. */
export function effectfulActions(client: BaseAvelin, hooks: Hooks) {
  const rpc = client.rpc
  return {
    async removeAccount(accountId: AccountId) {
      if (hooks.selectedAccountId() === accountId) {
        throw new Error('Can not remove the selected account, please unselect it first')
      }
      await rpc.removeAccount(accountId)
      void hooks.deleteWebxdcAccountData(accountId)
    },
    async acceptChat(accountId: AccountId, chatId: ChatId) {
      await rpc.acceptChat(accountId, chatId)
      hooks.refetchChatlist?.()
    },
    async blockChat(accountId: AccountId, chatId: ChatId) {
      await rpc.blockChat(accountId, chatId)
      hooks.clearNotifications(accountId, chatId)
    },
    async deleteChat(accountId: AccountId, chatId: ChatId) {
      await rpc.deleteChat(accountId, chatId)
      hooks.clearNotifications(accountId, chatId)
    },
    async marknoticedChat(accountId: AccountId, chatId: ChatId) {
      await rpc.marknoticedChat(accountId, chatId)
      hooks.clearNotifications(accountId, chatId)
    },
  }
}

export function supportFunctions(client: BaseAvelin, hooks: Pick<Hooks, 'clearNotifications'>) {
  const rpc = client.rpc
  return {
    async getConfiguredAccounts() {
      return (await rpc.getAllAccounts()).filter(a => a.kind === 'Configured')
    },
    async getChatInfoByEmail(accountId: AccountId, email: string) {
      const contactId = await rpc.lookupContactIdByAddr(accountId, email)
      const chatId = contactId ? await rpc.getChatIdByContactId(accountId, contactId) : null
      return { contactId: contactId ?? null, chatId: chatId ?? null }
    },
    async saveLastChatId(accountId: AccountId, chatId: ChatId) {
      await rpc.setConfig(accountId, 'ui.lastchatid', String(chatId))
    },
    async getLastChatId(accountId: AccountId): Promise<number | null> {
      const value = await rpc.getConfig(accountId, 'ui.lastchatid')
      return value ? Number(value) : null
    },
    muteChat(accountId: AccountId, chatId: ChatId, duration: MuteDuration) {
      return rpc.setChatMuteDuration(accountId, chatId, duration)
    },
    unmuteChat(accountId: AccountId, chatId: ChatId) {
      return rpc.setChatMuteDuration(accountId, chatId, { kind: 'NotMuted' })
    },
    /** Resolves once the core has marked the chat (failures are the caller's to ignore). */
    markChatAsSeen(accountId: AccountId, chatId: ChatId): Promise<unknown> {
      const done = rpc.marknoticedChat(accountId, chatId)
      done.catch(() => {})
      hooks.clearNotifications(accountId, chatId)
      return done
    },
    async createChatByContactId(accountId: AccountId, contactId: ContactId | null, email?: string) {
      let id = contactId
      if (id === null) {
        if (!email) throw new Error('either contactId or email needs to be set')
        id = await rpc.createContact(accountId, email, null)
      }
      return rpc.createChatByContactId(accountId, id)
    },
    async areAllContactsVerified(accountId: AccountId, contactIds: ContactId[]) {
      const contacts = await rpc.getContactsByIds(accountId, contactIds)
      return contactIds.every(id => contacts[id]?.isVerified)
    },
    async getDeviceChatId(accountId: AccountId) {
      return (await rpc.getChatIdByContactId(accountId, C.CONTACT_ID_DEVICE)) ?? null
    },
    async modifyGroup(accountId: AccountId, chatId: ChatId, name: string, image?: string | null) {
      const chat = await rpc.getBasicChatInfo(accountId, chatId)
      await rpc.setChatName(accountId, chatId, name)
      if (image !== undefined && image !== chat.profileImage) {
        await rpc.setChatProfileImage(accountId, chatId, image || null)
      }
    },
    async processQr(accountId: AccountId, text: string): Promise<{ qr: Qr; scannedText: string }> {
      const qr = await rpc.checkQr(accountId, text)
      if (!qr) throw new Error('Could not parse string')
      return { qr, scannedText: text }
    },
    async copyToBlobDir(path: string) {
      const accountId = await rpc.getSelectedAccountId()
      if (!accountId) throw new Error('No account selected')
      return rpc.copyToBlobDir(accountId, path)
    },
  }
}

export function getDirection(message: { fromId: number }): 'outgoing' | 'incoming' {
  return message.fromId === C.CONTACT_ID_SELF ? 'outgoing' : 'incoming'
}
