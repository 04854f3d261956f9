import React from 'react'
import type { FullChat, AccountId } from '../backend/generated'
import { MessageList } from '../message-list'

/**
 * Where the message list of the open chat goes. A chat switch renders the main screen while the
 * last chat still lingers: its list, with every loaded message, must not render again for that.
 */
export default React.memo(function MessageListSlot({ accountId, chat }: { accountId: AccountId; chat: FullChat }) {
  return (
    <div className="message-list-slot" data-testid="message-list-slot" data-chat-id={chat.id}>
      <MessageList accountId={accountId} chat={chat} />
    </div>
  )
})
