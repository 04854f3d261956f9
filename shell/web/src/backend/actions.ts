import type { BaseAvelin } from './client'
import type { MuteDuration, Qr } from './rpc'

export const C = { CONTACT_ID_SELF: 1, CONTACT_ID_DEVICE: 5 } as const

type Hooks = {
  selectedAccountId: () => number | undefined
  deleteWebxdcAccountData: (accountId: number) => Promise<void>
  clearNotifications: (accountId: number, chatId: number) => void
  refetchChatlist?: () => void
}

/** Backend calls with interface side effects; `hooks` connect them to the page. */
export function effectfulActions(client: BaseAvelin, hooks: Hooks) {
  const rpc = client.rpc
  return {
    async removeAccount(accountId: number) {
      if (hooks.selectedAccountId() === accountId) {
        throw new Error('Can not remove the selected account, please unselect it first')
      }
      await rpc.removeAccount(accountId)
      void hooks.deleteWebxdcAccountData(accountId)
    },
    async acceptChat(accountId: number, chatId: number) {
      await rpc.acceptChat(accountId, chatId)
      hooks.refetchChatlist?.()
    },
    async blockChat(accountId: number, chatId: number) {
      await rpc.blockChat(accountId, chatId)
      hooks.clearNotifications(accountId, chatId)
    },
    async deleteChat(accountId: number, chatId: number) {
      await rpc.deleteChat(accountId, chatId)
      hooks.clearNotifications(accountId, chatId)
    },
    async marknoticedChat(accountId: number, chatId: number) {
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
    async getChatInfoByEmail(accountId: number, email: string) {
      const contactId = await rpc.lookupContactIdByAddr(accountId, email)
      const chatId = contactId ? await rpc.getChatIdByContactId(accountId, contactId) : null
      return { contactId: contactId ?? null, chatId: chatId ?? null }
    },
    async saveLastChatId(accountId: number, chatId: number) {
      await rpc.setConfig(accountId, 'ui.lastchatid', String(chatId))
    },
    async getLastChatId(accountId: number): Promise<number | null> {
      const value = await rpc.getConfig(accountId, 'ui.lastchatid')
      return value ? Number(value) : null
    },
    muteChat(accountId: number, chatId: number, duration: MuteDuration) {
      return rpc.setChatMuteDuration(accountId, chatId, duration)
    },
    unmuteChat(accountId: number, chatId: number) {
      return rpc.setChatMuteDuration(accountId, chatId, { kind: 'NotMuted' })
    },
    /** Resolves once the core has marked the chat (failures are the caller's to ignore). */
    markChatAsSeen(accountId: number, chatId: number): Promise<unknown> {
      const done = rpc.marknoticedChat(accountId, chatId)
      done.catch(() => {})
      hooks.clearNotifications(accountId, chatId)
      return done
    },
    async createChatByContactId(accountId: number, contactId: number | null, email?: string) {
      let id = contactId
      if (id === null) {
        if (!email) throw new Error('either contactId or email needs to be set')
        id = await rpc.createContact(accountId, email, null)
      }
      return rpc.createChatByContactId(accountId, id)
    },
    async areAllContactsVerified(accountId: number, contactIds: number[]) {
      const contacts = await rpc.getContactsByIds(accountId, contactIds)
      return contactIds.every(id => contacts[id]?.isVerified)
    },
    async getDeviceChatId(accountId: number) {
      return (await rpc.getChatIdByContactId(accountId, C.CONTACT_ID_DEVICE)) ?? null
    },
    async modifyGroup(accountId: number, chatId: number, name: string, image?: string | null) {
      const chat = await rpc.getBasicChatInfo(accountId, chatId)
      await rpc.setChatName(accountId, chatId, name)
      if (image !== undefined && image !== chat.profileImage) {
        await rpc.setChatProfileImage(accountId, chatId, image || null)
      }
    },
    async processQr(accountId: number, text: string): Promise<{ qr: Qr; scannedText: string }> {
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
