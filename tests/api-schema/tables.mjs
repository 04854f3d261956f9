// The API records as the design tables give them, written by hand: member names in
// declaration order with their types. Short type names: u8 to u64, i32, i64, f64, bool,
// string, color ("#" and six lower-case hex digits); "?T" may be null, "[T]" is a list,
// "{id:T}" a map keyed by decimal ids, a capitalised name another record, and an array of
// strings an enumeration of names. The ids are u32 under names of their own.

const viewtypes = ['Unknown', 'Text', 'Image', 'Gif', 'Sticker', 'Audio', 'Voice', 'Video', 'File', 'Call', 'Webxdc', 'Vcard'];

export const ids = ['ChatId', 'MsgId', 'ContactId', 'AccountId'];

export const enums = {
  ChatType: ['Single', 'Group', 'Mailinglist', 'OutBroadcast', 'InBroadcast'],
  Viewtype: viewtypes,
  SystemMessageType: [
    'Unknown', 'GroupNameChanged', 'GroupImageChanged', 'MemberAddedToGroup', 'MemberRemovedFromGroup',
    'AutocryptSetupMessage', 'SecurejoinMessage', 'LocationStreamingEnabled', 'LocationOnly',
    'EphemeralTimerChanged', 'ChatProtectionEnabled', 'ChatProtectionDisabled', 'InvalidUnencryptedMail',
    'SecurejoinWait', 'SecurejoinWaitTimeout', 'MultiDeviceSync', 'WebxdcStatusUpdate', 'WebxdcInfoMessage',
    'IrohNodeAddr', 'ChatE2ee', 'CallAccepted', 'CallEnded'],
  DownloadState: ['Done', 'Available', 'Failure', 'Undecipherable', 'InProgress'],
  SocketSecurity: ['automatic', 'ssl', 'starttls', 'plain'],
  CertificateChecks: ['automatic', 'strict', 'acceptInvalidCertificates'],
  SecurejoinSource: ['Unknown', 'ExternalLink', 'InternalLink', 'Clipboard', 'ImageLoaded', 'Scan'],
  SecurejoinUiPath: ['Unknown', 'QrIcon', 'NewContact'],
};

// Inputs whose members may each be left out.
export const openRecords = {
  MessageData: {
    text: '?string', html: '?string', viewtype: '?Viewtype', file: '?string', filename: '?string',
    location: { anyOf: [{ type: 'array', prefixItems: [{ type: 'number' }, { type: 'number' }], minItems: 2, maxItems: 2 }, { type: 'null' }] },
    overrideSenderName: '?string', quotedMessageId: '?MsgId', quotedText: '?string',
  },
};

export const records = {
  Event: { event: 'EventType', contextId: 'AccountId' },
  Contact: {
    address: 'string', color: 'color', authName: 'string', status: 'string', displayName: 'string', id: 'ContactId',
    name: 'string', profileImage: '?string', nameAndAddr: 'string', isBlocked: 'bool', isKeyContact: 'bool',
    e2eeAvail: 'bool', isVerified: 'bool', verifierId: '?ContactId', lastSeen: 'i64', wasSeenRecently: 'bool', isBot: 'bool',
  },
  VcardContact: {
    addr: 'string', displayName: 'string', key: '?string', profileImage: '?string', color: 'color', timestamp: '?i64',
  },
  Message: {
    id: 'MsgId', chatId: 'ChatId', fromId: 'ContactId', quote: '?MessageQuote', parentId: '?MsgId', text: 'string',
    isEdited: 'bool', hasLocation: 'bool', hasHtml: 'bool', viewType: 'Viewtype', state: 'u32', error: '?string',
    timestamp: 'i64', sortTimestamp: 'i64', receivedTimestamp: 'i64', hasDeviatingTimestamp: 'bool',
    subject: 'string', showPadlock: 'bool', isSetupmessage: 'bool', isInfo: 'bool', isForwarded: 'bool',
    isBot: 'bool', systemMessageType: 'SystemMessageType', infoContactId: '?ContactId', duration: 'i32',
    dimensionsHeight: 'i32', dimensionsWidth: 'i32', overrideSenderName: '?string', sender: 'Contact',
    setupCodeBegin: '?string', file: '?string', fileMime: '?string', fileBytes: 'u64', fileName: '?string',
    webxdcHref: '?string', downloadState: 'DownloadState', originalMsgId: '?MsgId', savedMessageId: '?MsgId',
    reactions: '?Reactions', vcardContact: '?VcardContact',
  },
  Reactions: { reactionsByContact: '{id:[string]}', reactions: '[Reaction]' },
  Reaction: { emoji: 'string', count: 'u64', isFromSelf: 'bool' },
  FullChat: {
    id: 'ChatId', name: 'string', isEncrypted: 'bool', profileImage: '?string', archived: 'bool', pinned: 'bool',
    chatType: 'ChatType', isUnpromoted: 'bool', isSelfTalk: 'bool', contacts: '[Contact]', contactIds: '[ContactId]',
    pastContactIds: '[ContactId]', color: 'color', freshMessageCounter: 'u64', isContactRequest: 'bool',
    isDeviceChat: 'bool', selfInGroup: 'bool', isMuted: 'bool', ephemeralTimer: 'u32', canSend: 'bool',
    wasSeenRecently: 'bool', mailingListAddress: '?string',
  },
  BasicChat: {
    id: 'ChatId', name: 'string', isEncrypted: 'bool', profileImage: '?string', archived: 'bool', pinned: 'bool',
    chatType: 'ChatType', isUnpromoted: 'bool', isSelfTalk: 'bool', color: 'color', isContactRequest: 'bool',
    isDeviceChat: 'bool', isMuted: 'bool',
  },
  EnteredLoginParam: {
    addr: 'string', password: 'string', imapServer: '?string', imapPort: '?u16', imapSecurity: '?SocketSecurity',
    imapUser: '?string', smtpServer: '?string', smtpPort: '?u16', smtpSecurity: '?SocketSecurity',
    smtpUser: '?string', smtpPassword: '?string', certificateChecks: '?CertificateChecks', oauth2: '?bool',
  },
  CallInfo: { sdpOffer: 'string', hasVideo: 'bool', state: 'CallState' },
  MessageInfo: {
    ephemeralTimer: { oneOf: [
      { type: 'object', properties: { kind: { const: 'disabled' } }, required: ['kind'], additionalProperties: false },
      { type: 'object', properties: { kind: { const: 'enabled' }, duration: { type: 'integer', minimum: 0, maximum: 4294967295 } },
        required: ['kind', 'duration'], additionalProperties: false },
    ] },
    ephemeralTimestamp: '?i64', error: '?string', hopInfo: 'string', rfc724Mid: 'string', serverUrls: '[string]',
  },
  MessageNotificationInfo: {
    id: 'MsgId', chatId: 'ChatId', accountId: 'AccountId', image: '?string', imageMimeType: '?string',
    chatName: 'string', chatProfileImage: '?string', summaryPrefix: '?string', summaryText: 'string',
  },
  MessageReadReceipt: { contactId: 'ContactId', timestamp: 'i64' },
  MessageSearchResult: {
    id: 'MsgId', authorProfileImage: '?string', authorName: 'string', authorColor: 'color', authorId: 'ContactId',
    chatProfileImage: '?string', chatColor: 'color', chatName: 'string', chatType: 'ChatType',
    isChatContactRequest: 'bool', isChatArchived: 'bool', message: 'string', timestamp: 'i64', chatId: 'ChatId',
  },
  Location: {
    locationId: 'u32', isIndependent: 'bool', latitude: 'f64', longitude: 'f64', accuracy: 'f64', timestamp: 'i64',
    contactId: 'ContactId', msgId: 'MsgId', chatId: 'ChatId', marker: '?string',
  },
  WebxdcMessageInfo: {
    name: 'string', icon: 'string', document: '?string', summary: '?string', sourceCodeUrl: '?string',
    internetAccess: 'bool', selfAddr: 'string', sendUpdateInterval: 'u64', sendUpdateMaxSize: 'u64',
  },
  ProviderInfo: {
    id: 'string', beforeLoginHint: 'string', overviewPage: 'string', status: { type: 'integer', minimum: 1, maximum: 3 },
  },
  HttpResponse: { blob: 'string', mimetype: '?string', encoding: '?string' },
};

const invite = { contact_id: '?ContactId', fingerprint: 'string', invitenumber: 'string', authcode: 'string' };
const inviteGroup = { ...invite, grpname: 'string', grpid: 'string' };
const inviteBroadcast = { ...invite, name: 'string', grpid: 'string' };

export const tagged = {
  MessageQuote: {
    JustText: { text: 'string' },
    WithMessage: {
      text: 'string', messageId: 'MsgId', chatId: 'ChatId', authorDisplayName: 'string', authorDisplayColor: 'color',
      overrideSenderName: '?string', image: '?string', isForwarded: 'bool', viewType: 'Viewtype',
    },
  },
  MuteDuration: { NotMuted: {}, Forever: {}, Until: { duration: 'i64' } },
  ChatListItemFetchResult: {
    ChatListItem: {
      id: 'ChatId', name: 'string', avatarPath: '?string', color: 'color', chatType: 'ChatType', lastUpdated: '?i64',
      summaryText1: 'string', summaryText2: 'string', summaryStatus: 'u32', summaryPreviewImage: '?string',
      isEncrypted: 'bool', isGroup: 'bool', freshMessageCounter: 'u64', isSelfTalk: 'bool', isDeviceTalk: 'bool',
      isSendingLocation: 'bool', isSelfInGroup: 'bool', isArchived: 'bool', isPinned: 'bool', isMuted: 'bool',
      isContactRequest: 'bool', dmChatContact: '?ContactId', wasSeenRecently: 'bool', lastMessageType: '?Viewtype',
      lastMessageId: '?MsgId',
    },
    ArchiveLink: { freshMessageCounter: 'u64' },
    Error: { id: 'ChatId', error: 'string' },
  },
  Account: {
    Configured: {
      id: 'AccountId', displayName: '?string', addr: '?string', profileImage: '?string', color: 'color', privateTag: '?string',
    },
    Unconfigured: { id: 'AccountId' },
  },
  CallState: { Alerting: {}, Active: {}, Completed: { duration: 'i64' }, Missed: {}, Declined: {}, Canceled: {} },
  Qr: {
    askVerifyContact: invite, askVerifyGroup: inviteGroup, askJoinBroadcast: inviteBroadcast,
    fprOk: { contact_id: '?ContactId' }, fprMismatch: { contact_id: '?ContactId' }, fprWithoutAddr: { fingerprint: 'string' },
    account: { domain: 'string' }, backup2: { node_addr: 'string', auth_token: 'string' }, backupTooNew: {},
    proxy: { url: 'string', host: 'string', port: 'u16' }, addr: { contact_id: '?ContactId', draft: '?string' },
    url: { url: 'string' }, text: { text: 'string' },
    withdrawVerifyContact: invite, withdrawVerifyGroup: inviteGroup, withdrawJoinBroadcast: inviteBroadcast,
    reviveVerifyContact: invite, reviveVerifyGroup: inviteGroup, reviveJoinBroadcast: inviteBroadcast,
    login: { address: 'string' },
  },
  MessageListItem: { message: { msg_id: 'MsgId' }, dayMarker: { timestamp: 'i64' } },
};
// The load result of a message repeats the Message record's members.
tagged.MessageLoadResult = { message: records.Message, loadingError: { error: 'string' } };

const msg = { msg: 'string' };
const chatMsg = { chatId: 'ChatId', msgId: 'MsgId' };
const callIds = { msg_id: 'MsgId', chat_id: 'ChatId' };

// The 51 event kinds in the API's order.
export const events = [
  ['Info', msg], ['SmtpConnected', msg], ['ImapConnected', msg], ['SmtpMessageSent', msg],
  ['ImapMessageDeleted', msg], ['ImapMessageMoved', msg], ['ImapInboxIdle', {}],
  ['NewBlobFile', { file: 'string' }], ['DeletedBlobFile', { file: 'string' }], ['Warning', msg], ['Error', msg],
  ['ErrorSelfNotInGroup', msg], ['MsgsChanged', chatMsg],
  ['ReactionsChanged', { chatId: 'ChatId', msgId: 'MsgId', contactId: 'ContactId' }],
  ['IncomingReaction', { chatId: 'ChatId', contactId: 'ContactId', msgId: 'MsgId', reaction: 'string' }],
  ['IncomingWebxdcNotify', { chatId: 'ChatId', contactId: 'ContactId', msgId: 'MsgId', text: 'string', href: '?string' }],
  ['IncomingMsg', chatMsg], ['IncomingMsgBunch', {}], ['MsgsNoticed', { chatId: 'ChatId' }],
  ['MsgDelivered', chatMsg], ['MsgFailed', chatMsg], ['MsgRead', chatMsg], ['MsgDeleted', chatMsg],
  ['ChatModified', { chatId: 'ChatId' }], ['ChatEphemeralTimerModified', { chatId: 'ChatId', timer: 'u32' }],
  ['ChatDeleted', { chat_id: 'ChatId' }], ['ContactsChanged', { contactId: '?ContactId' }],
  ['LocationChanged', { contactId: '?ContactId' }], ['ConfigureProgress', { progress: 'u16', comment: '?string' }],
  ['ImexProgress', { progress: 'u16' }], ['ImexFileWritten', { path: 'string' }],
  ['SecurejoinInviterProgress', { contactId: 'ContactId', chatType: 'ChatType', chatId: 'ChatId', progress: 'u16' }],
  ['SecurejoinJoinerProgress', { contactId: 'ContactId', progress: 'u16' }], ['ConnectivityChanged', {}],
  ['SelfavatarChanged', {}], ['ConfigSynced', { key: 'string' }],
  ['WebxdcStatusUpdate', { msgId: 'MsgId', statusUpdateSerial: 'u32' }],
  ['WebxdcRealtimeData', { msgId: 'MsgId', data: '[u8]' }], ['WebxdcRealtimeAdvertisementReceived', { msgId: 'MsgId' }],
  ['WebxdcInstanceDeleted', { msgId: 'MsgId' }], ['AccountsBackgroundFetchDone', {}], ['ChatlistChanged', {}],
  ['ChatlistItemChanged', { chatId: '?ChatId' }], ['AccountsChanged', {}], ['AccountsItemChanged', {}],
  ['EventChannelOverflow', { n: 'u64' }],
  ['IncomingCall', { ...callIds, place_call_info: 'string', has_video: 'bool' }],
  ['IncomingCallAccepted', callIds], ['OutgoingCallAccepted', { ...callIds, accept_call_info: 'string' }],
  ['CallEnded', callIds], ['TransportsModified', {}],
];
