import { runtime } from '../../runtime/runtime'
import { BackendRemote } from '../backend-com'
import { effectfulActions, supportFunctions } from './actions'
import type { AccountId, ChatId } from './generated'
import { services } from '../services'

const clearNotifications = (accountId: AccountId, chatId: ChatId) => runtime.clearNotifications(accountId, chatId)

export const EffectfulBackendActions = effectfulActions(BackendRemote, {
  selectedAccountId: () => services.selectedAccountId,
  deleteWebxdcAccountData: id => runtime.deleteWebxdcAccountData(id),
  clearNotifications,
  get refetchChatlist() {
    return services.refetchChatlist
  },
})

export const backend = supportFunctions(BackendRemote, { clearNotifications })
