// Pieces every host runtime shares: mapping the run configuration, the blob and sticker
// URLs, link opening rules, default settings and the dispatch of host events.
import type { DesktopSettingsType, RC_Config, Runtime, RuntimeInfo } from './types'

export type RunConfig = {
  log_debug: boolean
  log_to_console: boolean
  dev_mode: boolean
  forced_tray_icon: boolean
  minimized_window?: boolean
  theme: string | null
  theme_watch: boolean
  translation_watch?: boolean
}

export function toRcConfig(run: RunConfig): RC_Config {
  const rc: RC_Config = {
    'log-debug': run.log_debug,
    'log-to-console': run.log_to_console,
    devmode: run.dev_mode,
    minimized: run.forced_tray_icon,
    'theme-watch': run.theme_watch,
    'translation-watch': false,
    'allow-unsafe-core-replacement': false,
    'machine-readable-stacktrace': true,
    version: false,
    v: false,
    help: false,
    h: false,
  }
  if (run.theme) rc.theme = run.theme
  return rc
}

/** The core's start-up questions (the accounts and the selected one), which a host's script
 * asks as it loads; the start takes their answers (src/startup.ts). */
export const EARLY_CORE_QUESTIONS = ['get_all_accounts', 'get_selected_account_id']

export const DEFAULT_DESKTOP_SETTINGS: DesktopSettingsType = {
  // obsolete keys, kept empty
  credentials: undefined,
  lastAccount: undefined,
  lastChats: {},
  // window geometry lives in the shell's window-state file
  bounds: {},
  HTMLEmailWindowBounds: undefined,
  zoomFactor: 1,
  minimizeToTray: true,
  lastSaveDialogLocation: undefined,
  enableWebxdcDevTools: false,
  HTMLEmailAskForRemoteLoadingConfirmation: true,
  HTMLEmailAlwaysLoadRemoteContent: false,
  contentProtectionEnabled: false,
  activeTheme: 'system',
  locale: null,
  notifications: true,
  syncAllAccounts: true,
  autostart: true,
  showNotificationContent: true,
  enterKeySends: false,
  enableAVCallsV2: false,
  enableBroadcastLists: false,
  enableOnDemandLocationStreaming: false,
  chatViewBgImg: undefined,
  galleryImageKeepAspectRatio: false,
  isMentionsEnabled: false,
  inChatSoundsVolume: 0.5,
  useSystemUIFont: false,
}

type Log = { debug: (...a: unknown[]) => void; error: (...a: unknown[]) => void }

// anything, separator, account folder, the same separator, "av.db-blobs", separator, file
const BLOB_PATH = /^.*:?([\\/])([^\\/]+)\1av\.db-blobs\1(.+)$/
const STICKER_PATH = /^.*:?([\\/])([^\\/]+)\1stickers\1([^\\/]+)\1([^\\/]+)$/

export function transformBlobURL(info: RuntimeInfo, path: string, log: Log): string {
  const match = BLOB_PATH.exec(path)
  if (match && info.korvelSpecific) {
    const [, , account, rest] = match
    return info.korvelSpecific.scheme.blobs + account + '/' + encodeURIComponent(rest)
  }
  if (path === '') log.debug('transformBlobURL called with empty string for blob_path')
  else log.error('transformBlobURL wrong url format', path)
  return ''
}

export function transformStickerURL(info: RuntimeInfo, path: string, log: Log): string {
  const match = STICKER_PATH.exec(path)
  if (match && info.korvelSpecific) {
    const [, , account, pack, file] = match
    return info.korvelSpecific.scheme.stickers + account + '/' + encodeURIComponent(pack) + '/' + encodeURIComponent(file)
  }
  if (path === '') log.debug('transformStickerURL called with empty string for sticker_path')
  else log.error('transformStickerURL wrong url format', path)
  return ''
}

/** Only web links are handed to the system browser. */
export function isOpenableExternalLink(link: string): boolean {
  return /^https?:/i.test(link)
}

export type MainWindowEvent =
  | { event: 'sendToChat'; data: { options: { text: string | null; file: { fileName: string; fileContent: string } | null }; account: number | null } }
  | { event: 'localeReloaded'; data: string | null }
  | { event: 'showAboutDialog' | 'showSettingsDialog' | 'showKeybindingsDialog' | 'resumeFromSleep' | 'toggleNotifications' | 'onThemeUpdate' | 'flushDrafts' }
  | { event: 'notificationClick'; data: { accountId: number; chatId: number; msgId: number } }
  | { event: 'deepLinkOpened'; data: string }
  | { event: 'filesDropped'; data: string[] }

/** Turns one host event into the matching runtime callback; unset callbacks skip it. */
export function dispatchHostEvent(
  runtime: Runtime,
  message: MainWindowEvent,
  ctx: {
    currentLocale: () => string
    notificationCallback: ((d: { accountId: number; chatId: number; msgId: number }) => void) | null
    log: Log
    filesDropped: (paths: string[]) => void
  },
): void {
  switch (message.event) {
    case 'sendToChat': {
      const { options, account } = message.data
      const file = options.file ? { file_name: options.file.fileName, file_content: options.file.fileContent } : null
      runtime.onWebxdcSendToChat?.(file, options.text || null, account ?? undefined)
      return
    }
    case 'localeReloaded':
      void runtime.onChooseLanguage?.(message.data ?? ctx.currentLocale())
      return
    case 'showAboutDialog':
      return runtime.onShowDialog?.('about')
    case 'showSettingsDialog':
      return runtime.onShowDialog?.('settings')
    case 'showKeybindingsDialog':
      return runtime.onShowDialog?.('keybindings')
    case 'resumeFromSleep':
      return runtime.onResumeFromSleep?.()
    case 'toggleNotifications':
      return runtime.onToggleNotifications?.()
    case 'onThemeUpdate':
      ctx.log.debug('on theme update')
      return runtime.onThemeUpdate?.()
    case 'deepLinkOpened':
      return runtime.onOpenQrUrl?.(message.data)
    case 'notificationClick':
      return ctx.notificationCallback?.(message.data)
    case 'filesDropped':
      return ctx.filesDropped(message.data)
    case 'flushDrafts':
      // the shell waits for the answer before it quits; it comes even when nothing was pending
      void (runtime.onFlushDrafts?.() ?? Promise.resolve())
        .catch(error => ctx.log.error('storing drafts before quitting failed', error))
        .finally(() => runtime.draftsFlushed())
      return
  }
}
