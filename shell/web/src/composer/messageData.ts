import type { MessageData } from '../backend/rpc'

// A module of its own: the start writes device messages with it, without the chat code that
// sending needs.
export const NO_MESSAGE_DATA: MessageData = {
  text: null,
  html: null,
  viewtype: null,
  file: null,
  filename: null,
  location: null,
  overrideSenderName: null,
  quotedMessageId: null,
  quotedText: null,
}
