import React from 'react'
import type { FullChat } from '../backend/rpc'

/**
 * Where the message list of the open chat goes. Interim: the message list view is being
 * built beside this screen; until it is placed here the slot shows an empty list.
 */
export default function MessageListSlot({ chat }: { accountId: number; chat: FullChat }) {
  return <div className="message-list-slot" data-testid="message-list-slot" data-chat-id={chat.id} />
}
