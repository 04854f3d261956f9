import type { FullChat, Message } from '../backend/generated'

export const C_SELF = 1

export type MsgStatus = 'error' | 'sending' | 'draft' | 'delivered' | 'read' | 'in_fresh' | 'in_seen' | 'in_noticed' | ''

export function mapCoreMsgStatus2String(state: number): MsgStatus {
  switch (state) {
    case 24:
      return 'error'
    case 20:
    case 18:
      return 'sending'
    case 19:
      return 'draft'
    case 26:
      return 'delivered'
    case 28:
      return 'read'
    case 10:
      return 'in_fresh'
    case 16:
      return 'in_seen'
    case 13:
      return 'in_noticed'
    default:
      return ''
  }
}

const isCall = (m: Pick<Message, 'viewType'>) => m.viewType === 'Call'

export function isMessageEditable(
  message: Pick<Message, 'fromId' | 'text' | 'isInfo' | 'hasHtml' | 'viewType'>,
  chat: Pick<FullChat, 'isEncrypted' | 'canSend'>,
): boolean {
  return (
    message.fromId === C_SELF &&
    chat.isEncrypted &&
    message.text !== '' &&
    chat.canSend &&
    !message.isInfo &&
    !message.hasHtml &&
    !isCall(message)
  )
}

export { getDirection as direction } from '../backend/actions'

/** The spoken name of a delivery state; every key spelled out so the string check finds it. */
export const DELIVERY_STATUS_LABEL: Record<string, string> = {
  error: 'a11y_delivery_status_error',
  sending: 'a11y_delivery_status_sending',
  draft: 'a11y_delivery_status_draft',
  delivered: 'a11y_delivery_status_delivered',
  read: 'a11y_delivery_status_read',
}
