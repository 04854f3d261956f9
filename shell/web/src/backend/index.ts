import { runtime } from '../../runtime/runtime'
import { BackendRemote } from '../backend-com'
import { effectfulActions, supportFunctions } from './actions'

const w = window as unknown as { __selectedAccountId?: number; __refetchChatlist?: () => void }

const clearNotifications = (accountId: number, chatId: number) => runtime.clearNotifications(accountId, chatId)

export const EffectfulBackendActions = effectfulActions(BackendRemote, {
  selectedAccountId: () => w.__selectedAccountId,
  deleteWebxdcAccountData: id => runtime.deleteWebxdcAccountData(id),
  clearNotifications,
  get refetchChatlist() {
    return w.__refetchChatlist
  },
})

export const backend = supportFunctions(BackendRemote, { clearNotifications })
