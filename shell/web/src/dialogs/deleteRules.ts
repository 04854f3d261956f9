import type { FullChat, Message } from '../backend/generated'
import { C_SELF } from '../message/status'

/** Only the user's own messages in encrypted chats that can still send reach everyone. */
export function canDeleteForEveryone(msg: Pick<Message, 'isInfo'> & { sender: { id: number } }, chat: Pick<FullChat, 'canSend' | 'isSelfTalk' | 'isEncrypted'>): boolean {
  return msg.sender.id === C_SELF && !msg.isInfo && chat.canSend && !chat.isSelfTalk && chat.isEncrypted
}
