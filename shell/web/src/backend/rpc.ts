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

export type BasicChat = { id: number; name: string; profileImage: string | null; chatType: string }

export type CoreEvent =
  | { kind: 'Info'; msg: string }
  | { kind: 'Warning'; msg: string }
  | { kind: 'Error'; msg: string }
  | { kind: 'ConfigureProgress'; progress: number; comment: string | null }
  | { kind: 'ImexProgress'; progress: number }
  | { kind: 'ConnectivityChanged' }
  | { kind: 'SelfavatarChanged' }
  | { kind: 'ConfigSynced'; key: string }
  | { kind: 'IncomingMsg'; chatId: number; msgId: number }
  | { kind: 'MsgsChanged'; chatId: number; msgId: number }
  | { kind: 'MsgsNoticed'; chatId: number }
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
  getNextEvent() { return this.call<EventRecord>('get_next_event') }
  getProviderInfo(a: number, email: string) { return this.call<ProviderInfo | null>('get_provider_info', a, email) }
  getSelectedAccountId() { return this.call<number | null>('get_selected_account_id') }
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
}
