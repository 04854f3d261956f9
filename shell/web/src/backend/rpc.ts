// Typed client for the JSON-RPC methods the interface calls so far. Interim: it is written
// by hand and will be replaced by the client generated from the API's OpenRPC description.
// Each method sends its wire name with the parameters in declaration order.

export type Account =
  | {
      kind: 'Configured'
      id: number
      displayName: string | null
      addr: string | null
      profileImage: string | null
      color: string
      privateTag: string | null
    }
  | { kind: 'Unconfigured'; id: number }

export type Contact = {
  id: number
  address: string
  displayName: string
  name: string
  authName: string
  color: string
  profileImage: string | null
  isVerified: boolean
  status: string
  wasSeenRecently: boolean
  isBlocked: boolean
}

export type Socket = 'automatic' | 'ssl' | 'starttls' | 'plain'
export type EnteredCertificateChecks = 'automatic' | 'strict' | 'acceptInvalidCertificates'

export type EnteredLoginParam = {
  addr: string
  password: string
  imapServer: string | null
  imapPort: number | null
  imapSecurity: Socket | null
  imapUser: string | null
  smtpServer: string | null
  smtpPort: number | null
  smtpSecurity: Socket | null
  smtpUser: string | null
  smtpPassword: string | null
  certificateChecks: EnteredCertificateChecks | null
  oauth2: boolean | null
}

export type ProviderInfo = { beforeLoginHint: string; overviewPage: string; status: 1 | 2 | 3 }

export type Qr =
  | { kind: 'account'; domain: string }
  | { kind: 'login'; address: string }
  | { kind: 'askVerifyContact'; contact_id: number; fingerprint: string; invitenumber: string; authcode: string }
  | { kind: 'askVerifyGroup'; grpname: string; grpid: string; contact_id: number }
  | { kind: 'askJoinBroadcast'; name: string; contact_id: number }
  | { kind: 'backup2'; auth_token: string; node_addr: string }
  | { kind: 'backupTooNew' }
  | { kind: 'fprOk'; contact_id: number }
  | { kind: 'fprMismatch'; contact_id: number | null }
  | { kind: 'fprWithoutAddr'; fingerprint: string }
  | { kind: 'withdrawVerifyContact'; contact_id: number }
  | { kind: 'reviveVerifyContact'; contact_id: number }
  | { kind: 'withdrawVerifyGroup'; grpname: string }
  | { kind: 'reviveVerifyGroup'; grpname: string }
  | { kind: 'withdrawJoinBroadcast'; name: string }
  | { kind: 'reviveJoinBroadcast'; name: string }
  | { kind: 'proxy'; url: string; host: string; port: number }
  | { kind: 'url'; url: string }
  | { kind: 'text'; text: string }
  | { kind: 'addr'; contact_id: number; draft: string | null }

export type MessageData = {
  text: string | null
  html: string | null
  viewtype: string | null
  file: string | null
  filename: string | null
  location: [number, number] | null
  overrideSenderName: string | null
  quotedMessageId: number | null
  quotedText: string | null
}

export type MuteDuration = { kind: 'NotMuted' } | { kind: 'Forever' } | { kind: 'Until'; duration: number }

export type BasicChat = { id: number; name: string; profileImage: string | null; archived: boolean; chatType: string; isSelfTalk: boolean; isContactRequest: boolean }

export type MessageListItem = { kind: 'message'; msg_id: number } | { kind: 'dayMarker'; timestamp: number }

export type Reactions = {
  reactionsByContact: Record<number, string[]>
  reactions: { emoji: string; count: number; isFromSelf: boolean }[]
}

export type MessageQuote =
  | { kind: 'JustText'; text: string }
  | {
      kind: 'WithMessage'
      text: string
      messageId: number
      authorDisplayName: string
      authorDisplayColor: string
      overrideSenderName: string | null
      image: string | null
      isForwarded: boolean
      viewType: string
      chatId?: number
    }

export type Message = {
  id: number
  chatId: number
  fromId: number
  quote: MessageQuote | null
  parentId: number | null
  text: string
  hasLocation: boolean
  hasHtml: boolean
  viewType: string
  state: number
  error: string | null
  timestamp: number
  sortTimestamp: number
  receivedTimestamp: number
  hasDeviatingTimestamp: boolean
  subject: string
  showPadlock: boolean
  isSetupmessage: boolean
  isInfo: boolean
  isForwarded: boolean
  isBot: boolean
  isEdited: boolean
  systemMessageType: string
  duration: number
  dimensionsHeight: number
  dimensionsWidth: number
  videochatType: number | null
  videochatUrl: string | null
  overrideSenderName: string | null
  sender: Contact
  setupCodeBegin: string | null
  file: string | null
  fileMime: string | null
  fileBytes: number
  fileName: string | null
  webxdcHref: string | null
  downloadState: 'Done' | 'Available' | 'Failure' | 'Undecipherable' | 'InProgress'
  originalMsgId: number | null
  savedMessageId: number | null
  reactions: Reactions | null
  vcardContact: { addr: string; displayName: string; color: string; profileImage: string | null } | null
  infoContactId: number | null
}

export type MessageLoadResult = ({ kind: 'message' } & Message) | { kind: 'loadingError'; error: string }

export type FullChat = {
  id: number
  name: string
  isEncrypted: boolean
  profileImage: string | null
  archived: boolean
  pinned: boolean
  chatType: string
  isUnpromoted: boolean
  isSelfTalk: boolean
  contacts: Contact[]
  contactIds: number[]
  color: string
  freshMessageCounter: number
  isContactRequest: boolean
  isDeviceChat: boolean
  selfInGroup: boolean
  isMuted: boolean
  ephemeralTimer: number
  canSend: boolean
  wasSeenRecently: boolean
  mailingListAddress: string | null
  isOutBroadcast?: boolean
}

export type WebxdcInfo = { name: string; icon: string; document: string; summary: string; sourceCodeUrl: string; internetAccess: boolean }

export type ChatListItemFetchResult =
  | {
      kind: 'ChatListItem'
      id: number
      name: string
      avatarPath: string | null
      color: string
      lastUpdated: number | null
      summaryText1: string
      summaryText2: string
      summaryStatus: number
      summaryPreviewImage: string | null
      lastMessageId: number | null
      freshMessageCounter: number
      isArchived: boolean
      isPinned: boolean
      isMuted: boolean
      isContactRequest: boolean
      isSelfTalk: boolean
      isDeviceTalk: boolean
      isGroup: boolean
      chatType: string
      isEncrypted: boolean
      isSelfInGroup: boolean
      dmChatContact: number | null
      wasSeenRecently: boolean
    }
  | { kind: 'ArchiveLink'; freshMessageCounter: number }
  | { kind: 'Error'; id: number; error: string }

export type MessageSearchResult = {
  id: number
  authorProfileImage: string | null
  authorName: string
  authorColor: string
  authorId: number
  chatId: number
  chatName: string
  chatColor: string
  chatProfileImage: string | null
  chatType: string
  isChatContactRequest: boolean
  isChatArchived: boolean
  message: string
  timestamp: number
}

export type MessageNotificationInfo = {
  chatName: string
  chatProfileImage: string | null
  summaryPrefix: string | null
  summaryText: string
  image: string | null
  imageMimeType: string | null
}

export type CoreEvent =
  | { kind: 'Info'; msg: string }
  | { kind: 'Warning'; msg: string }
  | { kind: 'Error'; msg: string }
  | { kind: 'ConfigureProgress'; progress: number; comment: string | null }
  | { kind: 'ImexProgress'; progress: number }
  | { kind: 'ImexFileWritten'; path: string }
  | { kind: 'ConnectivityChanged' }
  | { kind: 'SelfavatarChanged' }
  | { kind: 'ConfigSynced'; key: string }
  | { kind: 'IncomingMsg'; chatId: number; msgId: number }
  | { kind: 'MsgsChanged'; chatId: number; msgId: number }
  | { kind: 'MsgsNoticed'; chatId: number }
  | { kind: 'MsgDeleted'; chatId: number; msgId: number }
  | { kind: 'ChatlistChanged' }
  | { kind: 'ChatModified'; chatId: number }
  | { kind: 'WebxdcStatusUpdate'; msgId: number; statusUpdateSerial: number }
  | { kind: 'WebxdcRealtimeData'; msgId: number; data: number[] }
  | { kind: 'WebxdcInstanceDeleted'; msgId: number }
  | { kind: 'AccountsChanged' }
  | { kind: string; [field: string]: unknown }

export type CoreEventKind = CoreEvent['kind']
export type EventRecord = { contextId: number; event: CoreEvent }

export type Request = (method: string, params: unknown[]) => Promise<unknown>

export class RawClient {
  constructor(private readonly request: Request) {}
  private call<T>(method: string, ...params: unknown[]): Promise<T> {
    return this.request(method, params) as Promise<T>
  }
  acceptChat(a: number, chatId: number) { return this.call<null>('accept_chat', a, chatId) }
  addAccount() { return this.call<number>('add_account') }
  addDeviceMessage(a: number, label: string, msg: MessageData | null) { return this.call<number | null>('add_device_message', a, label, msg) }
  addOrUpdateTransport(a: number, param: EnteredLoginParam) { return this.call<null>('add_or_update_transport', a, param) }
  addTransportFromQr(a: number, qr: string) { return this.call<null>('add_transport_from_qr', a, qr) }
  batchGetConfig(a: number, keys: string[]) { return this.call<Record<string, string | null>>('batch_get_config', a, keys) }
  batchSetConfig(a: number, config: Record<string, string | null>) { return this.call<null>('batch_set_config', a, config) }
  blockChat(a: number, chatId: number) { return this.call<null>('block_chat', a, chatId) }
  checkQr(a: number, text: string) { return this.call<Qr>('check_qr', a, text) }
  copyToBlobDir(a: number, path: string) { return this.call<string>('copy_to_blob_dir', a, path) }
  createChatByContactId(a: number, contactId: number) { return this.call<number>('create_chat_by_contact_id', a, contactId) }
  createContact(a: number, email: string, name: string | null) { return this.call<number>('create_contact', a, email, name) }
  deleteChat(a: number, chatId: number) { return this.call<null>('delete_chat', a, chatId) }
  getAccountFileSize(a: number) { return this.call<number>('get_account_file_size', a) }
  getAccountInfo(a: number) { return this.call<Account>('get_account_info', a) }
  getAllAccountIds() { return this.call<number[]>('get_all_account_ids') }
  getAllAccounts() { return this.call<Account[]>('get_all_accounts') }
  getBasicChatInfo(a: number, chatId: number) { return this.call<BasicChat>('get_basic_chat_info', a, chatId) }
  getChatIdByContactId(a: number, contactId: number) { return this.call<number | null>('get_chat_id_by_contact_id', a, contactId) }
  getChatSecurejoinQrCodeSvg(a: number, chatId: number | null) { return this.call<[string, string]>('get_chat_securejoin_qr_code_svg', a, chatId) }
  getConfig(a: number, key: string) { return this.call<string | null>('get_config', a, key) }
  getContact(a: number, contactId: number) { return this.call<Contact>('get_contact', a, contactId) }
  getContactsByIds(a: number, ids: number[]) { return this.call<Record<number, Contact>>('get_contacts_by_ids', a, ids) }
  getMessageIds(a: number, chatId: number, infoOnly: boolean, addDaymarker: boolean) { return this.call<number[]>('get_message_ids', a, chatId, infoOnly, addDaymarker) }
  deleteMessages(a: number, ids: number[]) { return this.call<null>('delete_messages', a, ids) }
  deleteMessagesForAll(a: number, ids: number[]) { return this.call<null>('delete_messages_for_all', a, ids) }
  deleteTransport(a: number, addr: string) { return this.call<null>('delete_transport', a, addr) }
  downloadFullMessage(a: number, id: number) { return this.call<null>('download_full_message', a, id) }
  forwardMessages(a: number, ids: number[], chatId: number) { return this.call<null>('forward_messages', a, ids, chatId) }
  getFirstUnreadMessageOfChat(a: number, chatId: number) { return this.call<number | null>('get_first_unread_message_of_chat', a, chatId) }
  getFreshMsgCnt(a: number, chatId: number) { return this.call<number>('get_fresh_msg_cnt', a, chatId) }
  getFullChatById(a: number, chatId: number) { return this.call<FullChat>('get_full_chat_by_id', a, chatId) }
  getMessage(a: number, id: number) { return this.call<Message>('get_message', a, id) }
  getMessageHtml(a: number, id: number) { return this.call<string | null>('get_message_html', a, id) }
  getMessageInfo(a: number, id: number) { return this.call<string>('get_message_info', a, id) }
  getMessageReadReceipts(a: number, id: number) { return this.call<{ contactId: number; timestamp: number }[]>('get_message_read_receipts', a, id) }
  getMessageListItems(a: number, chatId: number, infoOnly: boolean, addDaymarker: boolean) { return this.call<MessageListItem[]>('get_message_list_items', a, chatId, infoOnly, addDaymarker) }
  getMessages(a: number, ids: number[]) { return this.call<Record<number, MessageLoadResult>>('get_messages', a, ids) }
  getWebxdcInfo(a: number, id: number) { return this.call<WebxdcInfo>('get_webxdc_info', a, id) }
  markseenMsgs(a: number, ids: number[]) { return this.call<null>('markseen_msgs', a, ids) }
  resendMessages(a: number, ids: number[]) { return this.call<null>('resend_messages', a, ids) }
  saveMsgs(a: number, ids: number[]) { return this.call<null>('save_msgs', a, ids) }
  miscSaveSticker(a: number, id: number, collection: string) { return this.call<null>('misc_save_sticker', a, id, collection) }
  importVcard(a: number, path: string) { return this.call<number[]>('import_vcard', a, path) }
  sendReaction(a: number, id: number, reaction: string[]) { return this.call<number>('send_reaction', a, id, reaction) }
  getNextEvent() { return this.call<EventRecord>('get_next_event') }
  getProviderInfo(a: number, email: string) { return this.call<ProviderInfo | null>('get_provider_info', a, email) }
  getSelectedAccountId() { return this.call<number | null>('get_selected_account_id') }
  getChatEphemeralTimer(a: number, chatId: number) { return this.call<number>('get_chat_ephemeral_timer', a, chatId) }
  setChatEphemeralTimer(a: number, chatId: number, timer: number) { return this.call<null>('set_chat_ephemeral_timer', a, chatId, timer) }
  getSystemInfo() { return this.call<Record<string, string>>('get_system_info') }
  getInfo(a: number) { return this.call<Record<string, string>>('get_info', a) }
  getStorageUsageReportString(a: number) { return this.call<string>('get_storage_usage_report_string', a) }
  importBackup(a: number, path: string, passphrase: string | null) { return this.call<null>('import_backup', a, path, passphrase) }
  isConfigured(a: number) { return this.call<boolean>('is_configured', a) }
  listTransports(a: number) { return this.call<EnteredLoginParam[]>('list_transports', a) }
  lookupContactIdByAddr(a: number, addr: string) { return this.call<number | null>('lookup_contact_id_by_addr', a, addr) }
  marknoticedChat(a: number, chatId: number) { return this.call<null>('marknoticed_chat', a, chatId) }
  maybeNetwork() { return this.call<null>('maybe_network') }
  removeAccount(a: number) { return this.call<null>('remove_account', a) }
  secureJoin(a: number, qr: string) { return this.call<number>('secure_join', a, qr) }
  selectAccount(id: number) { return this.call<null>('select_account', id) }
  setAccountsOrder(order: number[]) { return this.call<null>('set_accounts_order', order) }
  setChatMuteDuration(a: number, chatId: number, duration: MuteDuration) { return this.call<null>('set_chat_mute_duration', a, chatId, duration) }
  setChatName(a: number, chatId: number, name: string) { return this.call<null>('set_chat_name', a, chatId, name) }
  setChatProfileImage(a: number, chatId: number, path: string | null) { return this.call<null>('set_chat_profile_image', a, chatId, path) }
  setConfig(a: number, key: string, value: string | null) { return this.call<null>('set_config', a, key, value) }
  setConfigFromQr(a: number, qr: string) { return this.call<null>('set_config_from_qr', a, qr) }
  setStockStrings(strings: Record<string, string>) { return this.call<null>('set_stock_strings', strings) }
  startIo(a: number) { return this.call<null>('start_io', a) }
  startIoForAllAccounts() { return this.call<null>('start_io_for_all_accounts') }
  stopIo(a: number) { return this.call<null>('stop_io', a) }
  stopIoForAllAccounts() { return this.call<null>('stop_io_for_all_accounts') }
  stopOngoingProcess(a: number) { return this.call<null>('stop_ongoing_process', a) }
  // chat list, composer and drafts
  getChatlistEntries(a: number, flags: number | null, query: string | null, contactId: number | null) { return this.call<number[]>('get_chatlist_entries', a, flags, query, contactId) }
  getChatlistItemsByEntries(a: number, ids: number[]) { return this.call<Record<number, ChatListItemFetchResult>>('get_chatlist_items_by_entries', a, ids) }
  getDraft(a: number, chatId: number) { return this.call<Message | null>('get_draft', a, chatId) }
  miscSetDraft(a: number, chatId: number, text: string | null, file: string | null, fileName: string | null, quotedMessageId: number | null, viewType: string | null) { return this.call<null>('misc_set_draft', a, chatId, text, file, fileName, quotedMessageId, viewType) }
  removeDraft(a: number, chatId: number) { return this.call<null>('remove_draft', a, chatId) }
  sendMsg(a: number, chatId: number, data: MessageData) { return this.call<number>('send_msg', a, chatId, data) }
  sendEditRequest(a: number, msgId: number, text: string) { return this.call<null>('send_edit_request', a, msgId, text) }
  getConnectivity(a: number) { return this.call<number>('get_connectivity', a) }
  setChatVisibility(a: number, chatId: number, visibility: 'Normal' | 'Archived' | 'Pinned') { return this.call<null>('set_chat_visibility', a, chatId, visibility) }
  getFreshMsgs(a: number) { return this.call<number[]>('get_fresh_msgs', a) }
  getChatMedia(a: number, chatId: number | null, t1: string, t2: string | null, t3: string | null) { return this.call<number[]>('get_chat_media', a, chatId, t1, t2, t3) }
  searchMessages(a: number, query: string, chatId: number | null) { return this.call<number[]>('search_messages', a, query, chatId) }
  messageIdsToSearchResults(a: number, ids: number[]) { return this.call<Record<number, MessageSearchResult>>('message_ids_to_search_results', a, ids) }
  getContactIds(a: number, flags: number, query: string | null) { return this.call<number[]>('get_contact_ids', a, flags, query) }
  checkEmailValidity(email: string) { return this.call<boolean>('check_email_validity', email) }
  // groups, contacts and profiles
  createGroupChat(a: number, name: string, protect: boolean) { return this.call<number>('create_group_chat', a, name, protect) }
  createGroupChatUnencrypted(a: number, name: string) { return this.call<number>('create_group_chat_unencrypted', a, name) }
  createBroadcast(a: number, name: string) { return this.call<number>('create_broadcast', a, name) }
  addContactToChat(a: number, chatId: number, contactId: number) { return this.call<null>('add_contact_to_chat', a, chatId, contactId) }
  leaveGroup(a: number, chatId: number) { return this.call<null>('leave_group', a, chatId) }
  removeContactFromChat(a: number, chatId: number, contactId: number) { return this.call<null>('remove_contact_from_chat', a, chatId, contactId) }
  deleteContact(a: number, contactId: number) { return this.call<null>('delete_contact', a, contactId) }
  changeContactName(a: number, contactId: number, name: string) { return this.call<null>('change_contact_name', a, contactId, name) }
  getBlockedContacts(a: number) { return this.call<Contact[]>('get_blocked_contacts', a) }
  blockContact(a: number, contactId: number) { return this.call<null>('block_contact', a, contactId) }
  unblockContact(a: number, contactId: number) { return this.call<null>('unblock_contact', a, contactId) }
  getContactEncryptionInfo(a: number, contactId: number) { return this.call<string>('get_contact_encryption_info', a, contactId) }
  getChatEncryptionInfo(a: number, chatId: number) { return this.call<string>('get_chat_encryption_info', a, chatId) }
  makeVcard(a: number, contactIds: number[]) { return this.call<string>('make_vcard', a, contactIds) }
  // stickers: pack name to the image paths of that pack
  miscGetStickers(a: number) { return this.call<Record<string, string[]>>('misc_get_stickers', a) }
  miscGetStickerFolder(a: number) { return this.call<string>('misc_get_sticker_folder', a) }
  sendSticker(a: number, chatId: number, stickerPath: string) { return this.call<number>('send_sticker', a, chatId, stickerPath) }
  // notifications
  isChatMuted(a: number, chatId: number) { return this.call<boolean>('is_chat_muted', a, chatId) }
  getMessageNotificationInfo(a: number, msgId: number) { return this.call<MessageNotificationInfo>('get_message_notification_info', a, msgId) }
  getWebxdcBlob(a: number, msgId: number, path: string) { return this.call<string>('get_webxdc_blob', a, msgId, path) }
  getHttpResponse(a: number, url: string) { return this.call<{ blob: string; mimetype: string | null; encoding: string | null }>('get_http_response', a, url) }
  // settings
  estimateAutoDeletionCount(a: number, fromServer: boolean, seconds: number) { return this.call<number>('estimate_auto_deletion_count', a, fromServer, seconds) }
  exportBackup(a: number, destination: string, passphrase: string | null) { return this.call<null>('export_backup', a, destination, passphrase) }
  // second device
  provideBackup(a: number) { return this.call<null>('provide_backup', a) }
  getBackupQr(a: number) { return this.call<string>('get_backup_qr', a) }
  getBackupQrSvg(a: number) { return this.call<string>('get_backup_qr_svg', a) }
  getBackup(a: number, qrText: string) { return this.call<null>('get_backup', a, qrText) }
  getConnectivityHtml(a: number) { return this.call<string>('get_connectivity_html', a) }
}
