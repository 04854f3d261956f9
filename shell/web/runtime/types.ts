// The interface's single view of its host. Every host (the desktop shell, a plain browser
// for tests) provides one object of this shape before the interface bundle runs.
import type { BaseAvelin } from '../src/backend/client'

export type RuntimeInfo = {
  isMac: boolean
  isAppx: boolean
  target: string
  versions: { label: string; value: string }[]
  buildInfo: { VERSION: string; GIT_REF: string; BUILD_TIMESTAMP: number | string }
  isContentProtectionSupported: boolean
  hideEmojiAndStickerPicker: boolean
  // True where no Secret Service answered at start: the account databases are not encrypted.
  databasesUnencrypted?: boolean
  korvelSpecific?: {
    scheme: { blobs: string; chatBackgroundImage: string; webxdcIcon: string; stickers: string }
  }
}

export type RC_Config = {
  'log-debug': boolean
  'log-to-console': boolean
  devmode: boolean
  minimized: boolean
  theme?: string
  'theme-watch': boolean
  'translation-watch': boolean
  'allow-unsafe-core-replacement': boolean
  'machine-readable-stacktrace': boolean
  version: boolean
  v: boolean
  help: boolean
  h: boolean
}

export type DesktopSettingsType = {
  credentials?: undefined
  lastAccount?: number
  lastChats: Record<string, number>
  bounds: Record<string, never> | { x: number; y: number; width: number; height: number }
  HTMLEmailWindowBounds?: undefined
  zoomFactor: number
  minimizeToTray: boolean
  lastSaveDialogLocation?: string
  enableWebxdcDevTools: boolean
  HTMLEmailAskForRemoteLoadingConfirmation: boolean
  HTMLEmailAlwaysLoadRemoteContent: boolean
  contentProtectionEnabled: boolean
  activeTheme: string
  locale: string | null
  notifications: boolean
  syncAllAccounts: boolean
  autostart: boolean
  showNotificationContent: boolean
  enterKeySends: boolean
  enableAVCallsV2: boolean
  enableBroadcastLists: boolean
  enableOnDemandLocationStreaming: boolean
  chatViewBgImg?: string
  galleryImageKeepAspectRatio: boolean
  isMentionsEnabled: boolean
  inChatSoundsVolume: number
  useSystemUIFont: boolean
}

export type DesktopSettingKey = keyof DesktopSettingsType

export type AvNotification = {
  title: string
  body: string
  icon: string | null
  iconIsAvatar?: boolean
  chatId: number
  messageId: number
  accountId: number
  notificationType: number
}

export type AvOpenWebxdcParameters = { accountId: number; href?: string }

export type RuntimeOpenDialogOptions = {
  title: string
  filters?: { name: string; extensions: string[] }[]
  properties: ('openFile' | 'openDirectory' | 'createDirectory' | 'multiSelections')[]
  defaultPath?: string
  buttonLabel?: string
}

export type Theme = { name: string; description: string; address: string; is_prototype: boolean }

export type LocaleMessage = {
  message?: string
  zero?: string
  one?: string
  two?: string
  few?: string
  many?: string
  other?: string
  [exact: string]: string | undefined
}
export type LocaleData = { locale: string; messages: Record<string, LocaleMessage>; dir: 'ltr' | 'rtl' }

export type AutostartState = { isSupported: boolean; isRegistered: boolean | null }
export type MediaType = 'microphone' | 'camera'
export type MediaAccessStatus = 'not-determined' | 'granted' | 'denied' | 'restricted' | 'unknown'
export type RuntimeAppPath = 'home' | 'desktop' | 'documents' | 'downloads' | 'pictures'
export type DropListener = {
  elementRef: { current: HTMLElement | null } | null
  handler: (paths: string[]) => void
}

export type LogLevelName = 'DEBUG' | 'INFO' | 'WARNING' | 'ERROR' | 'CRITICAL'
export type StackFrameRecord = { functionName?: string; fileName?: string; lineNumber?: number; columnNumber?: number }
export type LogHandler = (channel: string, level: LogLevelName, stacktrace: StackFrameRecord[] | string, ...args: unknown[]) => void
export type LogHandlerSetter = (handler: LogHandler, rc: RC_Config) => void
export type LoggerFactory = (channel: string) => {
  debug: (...args: unknown[]) => void
  info: (...args: unknown[]) => void
  warn: (...args: unknown[]) => void
  error: (...args: unknown[]) => void
}

export type WebxdcSendToChatFile = { file_name: string; file_content: string }

export interface Runtime {
  initialize(setLogHandler: LogHandlerSetter, getLogger: LoggerFactory): Promise<void>
  emitUIReady(): void
  emitUIFullyReady(): void
  createAvelinConnection(countCall: (label: string) => void): BaseAvelin
  reloadWebContent(): void
  getDesktopSettings(): Promise<DesktopSettingsType>
  setDesktopSetting(key: DesktopSettingKey, value: string | number | boolean | undefined): Promise<void>
  getRC_Config(): RC_Config
  getRuntimeInfo(): RuntimeInfo
  getAutostartState(): Promise<AutostartState>
  openLogFile(): void
  readCurrentLog(): Promise<string>
  getCurrentLogLocation(): string
  openHelpWindow(anchor?: string): void
  /** Resolves to '' once the desktop took the link, else to why it did not. */
  openLink(link: string): Promise<string>
  openPath(path: string): Promise<string>
  getConfigPath(): string
  showOpenFileDialog(options: RuntimeOpenDialogOptions): Promise<string[]>
  downloadFile(pathToSource: string, filename: string): Promise<void>
  transformBlobURL(blobPath: string): string
  transformStickerURL(stickerPath: string): string
  getAppPath(name: RuntimeAppPath): Promise<string>
  writeTempFileFromBase64(name: string, content: string): Promise<string>
  writeTempFile(name: string, content: string): Promise<string>
  copyFileToInternalTmpDir(fileName: string, sourcePath: string): Promise<string>
  removeTempFile(path: string): Promise<void>
  saveBackgroundImage(file: string, isDefaultPicture: boolean): Promise<string>
  onDragFileOut(file: string): void
  setDropListener(listener: DropListener | null): void
  isDroppedFileFromOutside(file: string): boolean
  readClipboardText(): Promise<string>
  readClipboardImage(): Promise<string | null>
  writeClipboardText(text: string): Promise<void>
  writeClipboardImage(path: string): Promise<void>
  openMessageHTML(accountId: number, messageId: number, isContactRequest: boolean, subject: string, sender: string, receiveTime: string, content: string): void
  openWebxdc(messageId: number, params: AvOpenWebxdcParameters): void
  getWebxdcIconURL(accountId: number, messageId: number): string
  deleteWebxdcAccountData(accountId: number): Promise<void>
  closeAllWebxdcInstances(): void
  notifyWebxdcStatusUpdate(accountId: number, instanceId: number): void
  notifyWebxdcRealtimeData(accountId: number, instanceId: number, payload: number[]): void
  notifyWebxdcMessageChanged(accountId: number, instanceId: number): void
  notifyWebxdcInstanceDeleted(accountId: number, instanceId: number): void
  openMapsWebxdc(accountId: number, chatId?: number): void
  startOutgoingVideoCall(accountId: number, chatId: number): void
  restartApp(): void
  /** The texts of `locale`; without one, of the stored language. */
  getLocaleData(locale?: string): Promise<LocaleData>
  setLocale(locale: string): Promise<void>
  getAvailableThemes(): Promise<Theme[]>
  /** The theme of `address` ("system" follows the colour scheme); without one the host is asked. */
  getActiveTheme(address?: string): Promise<{ theme: Theme; data: string } | null>
  setBadgeCounter(value: number): void
  showNotification(data: AvNotification): void
  clearAllNotifications(): void
  clearNotifications(accountId: number, chatId: number): void
  setNotificationCallback(cb: (data: { accountId: number; chatId: number; msgId: number }) => void): void
  checkMediaAccess(type: MediaType): Promise<MediaAccessStatus>
  /** tells the shell that every pending draft is stored (its answer to a flushDrafts event) */
  draftsFlushed(): void
  askForMediaAccess(type: MediaType): Promise<boolean | undefined>

  onChooseLanguage?: (locale: string) => Promise<void>
  onThemeUpdate?: () => void
  onShowDialog?: (kind: 'about' | 'keybindings' | 'settings') => void
  onOpenQrUrl?: (url: string) => void
  onWebxdcSendToChat?: (file: WebxdcSendToChatFile | null, text: string | null, account?: number) => void
  onResumeFromSleep?: () => void
  onToggleNotifications?: () => void
  onFlushDrafts?: () => Promise<void>
}
