export { ChatProvider, ChatContext, useChat, requestJump, type ChatContextValue, type JumpRequest, type UnselectHandle } from './ChatContext'
