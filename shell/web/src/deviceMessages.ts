import { getLogger } from '../shared/logger'
import { BackendRemote } from './backend-com'
import { backend } from './backend'
import { runtime } from '../runtime/runtime'
import { staticTx } from './i18n'
import { NO_MESSAGE_DATA } from './composer/sendMessage'
import type { AccountId } from './backend/generated'
import { CHANGELOG_LABEL } from './changelog'

const log = getLogger('renderer/deviceMessages')
export const DONATION_PAGE = 'https://avelin.chat/donate'

/** The changelog note in an account's device chat; the core adds a label only once (a new
 * account has the label without the note, see startup.ts). */
export async function updateDeviceChat(accountId: AccountId): Promise<void> {
  await BackendRemote.rpc.addDeviceMessage(accountId, CHANGELOG_LABEL, { ...NO_MESSAGE_DATA, text: staticTx()('update_2_0', DONATION_PAGE) })
}

export async function updateDeviceChats(): Promise<void> {
  const selected = await BackendRemote.rpc.getSelectedAccountId()
  for (const accountId of await BackendRemote.rpc.getAllAccountIds()) {
    try {
      await updateDeviceChat(accountId)
      if (accountId !== selected) {
        const chatId = await backend.getDeviceChatId(accountId)
        if (chatId) {
          await BackendRemote.rpc.marknoticedChat(accountId, chatId)
          runtime.clearNotifications(accountId, chatId)
        }
      }
    } catch (error) {
      log.warn('updating the device chat failed', accountId, error)
    }
  }
}
