// The typed client of the JSON-RPC API, generated at build time from the API's OpenRPC document
// (build-tools/openrpc-client.mjs), and the names the interface knows its records by.
import type * as T from './generated/types'

export { RawClient } from './generated/client'
export type { Request } from './generated/client'
export type {
  Account,
  BasicChat,
  ChatListItemFetchResult,
  Contact,
  EnteredLoginParam,
  FullChat,
  Message,
  MessageData,
  MessageListItem,
  MessageLoadResult,
  MessageNotificationInfo,
  MessageQuote,
  MessageSearchResult,
  MuteDuration,
  ProviderInfo,
  Qr,
  Viewtype,
  Reactions,
} from './generated/types'
// each id type with its constructor, under one name
export { AccountId, ChatId, ContactId, MsgId } from './generated/ids'

export type Socket = T.SocketSecurity
export type EnteredCertificateChecks = T.CertificateChecks
export type WebxdcInfo = T.WebxdcMessageInfo
export type CoreEvent = T.EventType
export type CoreEventKind = CoreEvent['kind']
export type EventRecord = T.Event
