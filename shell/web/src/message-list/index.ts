export { MessageList, useMessageList } from './MessageList'
