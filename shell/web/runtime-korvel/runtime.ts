// Runtime of the desktop shell's main window: shell commands and plugin calls over the
// window framework's command channel, shell events and JSON-RPC output on two channels the
// page hands to the shell when this script loads.
import { BaseAvelin } from '../src/backend/client'
import { JsonRpcTransport, type JsonRpcMessage, type JsonRpcRequest } from '../src/backend/transport'
import { makeLogHandler } from '../shared/logHandler'
import {
  DEFAULT_DESKTOP_SETTINGS,
  dispatchHostEvent,
  type MainWindowEvent,
  isOpenableExternalLink,
  toRcConfig,
  transformBlobURL,
  transformStickerURL,
  type RunConfig,
} from '../runtime/host-common'
import type {
  DesktopSettingsType,
  LoggerFactory,
  LogHandlerSetter,
  RC_Config,
  Runtime,
  RuntimeInfo,
} from '../runtime/types'

type ShellChannel = { onmessage: (message: unknown) => void }
type Bridge = {
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>
  Channel: new (onmessage?: (message: unknown) => void) => ShellChannel
}

const bridge = (globalThis as unknown as { __avelin?: Bridge }).__avelin
if (!bridge) throw new Error('the shell command channel is missing')

function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge!.invoke(cmd, args) as Promise<T>
}
// Nobody waits for these answers: a refusal (a command not built yet, say) is only noted.
function fireAndForget(cmd: string, args: Record<string, unknown> = {}): void {
  invoke(cmd, args).catch((error: unknown) => console.warn(`${cmd}:`, error))
}

// Made before anything else, so the shell can reach the page as early as possible.
const eventsChannel = new bridge.Channel()
const jsonrpcChannel = new bridge.Channel()
void invoke('set_main_window_channels', { events: eventsChannel, jsonrpc: jsonrpcChannel })

/** Each request is one call of `avelin_jsonrpc_request`; answers come on the jsonrpc channel. */
class KorvelTransport extends JsonRpcTransport {
  constructor() {
    super()
    jsonrpcChannel.onmessage = message => this.receive(message as JsonRpcMessage)
  }
  protected send(message: JsonRpcRequest): void {
    invoke('avelin_jsonrpc_request', { message }).catch(error => console.error('jsonrpc: request refused', error))
  }
}

type Log = ReturnType<LoggerFactory>
type StoreEntries = [string, unknown][]

const STORE = 'config.json'

class KorvelRuntime implements Runtime {
  private rc_config: RC_Config | null = null
  private runtime_info: RuntimeInfo | null = null
  private currentLogFileLocation: string | null = null
  private log: Log | null = null
  private logTraffic = false
  private lastDragOutFile: string | null = null
  private dropListener: Parameters<Runtime['setDropListener']>[0] = null
  private notificationCallback: Parameters<Runtime['setNotificationCallback']>[0] | null = null
  private transport: KorvelTransport | null = null
  private currentLocale = 'en'

  onChooseLanguage?: Runtime['onChooseLanguage']
  onThemeUpdate?: Runtime['onThemeUpdate']
  onShowDialog?: Runtime['onShowDialog']
  onOpenQrUrl?: Runtime['onOpenQrUrl']
  onWebxdcSendToChat?: Runtime['onWebxdcSendToChat']
  onResumeFromSleep?: Runtime['onResumeFromSleep']
  onToggleNotifications?: Runtime['onToggleNotifications']
  onFlushDrafts?: Runtime['onFlushDrafts']

  async initialize(setLogHandler: LogHandlerSetter, getLogger: LoggerFactory): Promise<void> {
    const run = await invoke<RunConfig>('get_frontend_run_config')
    const rc = toRcConfig(run)
    this.rc_config = rc
    this.logTraffic = rc['log-debug']
    if (this.transport) this.transport.logTraffic = this.logTraffic
    this.runtime_info = await invoke<RuntimeInfo>('get_runtime_info')
    setLogHandler(makeLogHandler(command => fireAndForget('plugin:log|log', command)), rc)
    this.log = getLogger('runtime/korvel')
    try {
      await invoke('plugin:store|get_store', { path: STORE })
    } catch {
      throw new Error('Configuration Store was not loaded')
    }
    this.currentLogFileLocation = await invoke<string>('get_current_logfile')
    eventsChannel.onmessage = message =>
      dispatchHostEvent(this, message as MainWindowEvent, {
        currentLocale: () => this.currentLocale,
        notificationCallback: this.notificationCallback,
        log: this.requireLog(),
      })
    const media = window.matchMedia('(prefers-color-scheme: dark)')
    media.addEventListener('change', event => {
      this.log?.debug('system theme changed:', { dark_theme: event.matches })
      this.onThemeUpdate?.()
    })
  }

  emitUIReady() { fireAndForget('ui_ready') }
  emitUIFullyReady() { fireAndForget('ui_frontend_ready') }
  draftsFlushed() {}

  createAvelinConnection(countCall: (label: string) => void): BaseAvelin {
    this.transport = new KorvelTransport()
    this.transport.countCall = countCall
    this.transport.logTraffic = this.logTraffic
    return new BaseAvelin(this.transport)
  }

  reloadWebContent() { location.reload() }

  async getDesktopSettings(): Promise<DesktopSettingsType> {
    const entries = await invoke<StoreEntries>('plugin:store|entries', { path: STORE })
    return { ...DEFAULT_DESKTOP_SETTINGS, ...Object.fromEntries(entries) } as DesktopSettingsType
  }

  async setDesktopSetting(key: string, value: string | number | boolean | undefined): Promise<void> {
    if (value === undefined) await invoke('plugin:store|delete', { path: STORE, key })
    else await invoke('plugin:store|set', { path: STORE, key, value })
    await invoke('change_desktop_settings_apply_side_effects', { key })
  }

  getRC_Config(): RC_Config {
    if (!this.rc_config) throw new Error('this.rc_config is not set')
    return this.rc_config
  }
  getRuntimeInfo(): RuntimeInfo {
    if (!this.runtime_info) throw new Error('this.runtime_info is not set')
    return this.runtime_info
  }
  getCurrentLogLocation(): string {
    if (!this.currentLogFileLocation) throw new Error('this.currentLogFileLocation is not set')
    return this.currentLogFileLocation
  }
  getAutostartState() { return invoke<{ isSupported: boolean; isRegistered: boolean | null }>('get_autostart_state') }
  openLogFile() { void this.openPath(this.getCurrentLogLocation()) }
  readCurrentLog() { return invoke<string>('get_current_logfile_content') }
  openHelpWindow(anchor?: string) { fireAndForget('open_help_window', { locale: this.currentLocale, anchor }) }

  openLink(link: string) {
    if (isOpenableExternalLink(link)) fireAndForget('plugin:opener|open_url', { url: link })
    else this.log?.error('tried to open a non http/https external link', link)
  }

  async openPath(path: string): Promise<string> {
    try {
      await invoke('plugin:opener|open_path', { path })
      return ''
    } catch (error) {
      this.log?.error('openPath', path, error)
      return error instanceof Error ? error.message : String(error)
    }
  }

  getConfigPath(): string { throw new Error('Method not implemented.24') }

  showOpenFileDialog(options: Parameters<Runtime['showOpenFileDialog']>[0]) {
    const { title, filters, properties, defaultPath } = options
    return invoke<string[]>('show_open_file_dialog', { title, filters: filters ?? [], properties, defaultPath })
  }
  downloadFile(pathToSource: string, filename: string) { return invoke<void>('download_file', { pathToSource, filename }) }
  transformBlobURL(path: string) { return transformBlobURL(this.getRuntimeInfo(), path, this.requireLog()) }
  transformStickerURL(path: string) { return transformStickerURL(this.getRuntimeInfo(), path, this.requireLog()) }
  getAppPath(name: string) { return invoke<string>('get_app_path', { name }) }
  writeTempFileFromBase64(name: string, content: string) { return invoke<string>('write_temp_file_from_base64', { name, content }) }
  writeTempFile(name: string, content: string) { return invoke<string>('write_temp_file', { name, content }) }
  copyFileToInternalTmpDir(fileName: string, sourcePath: string) { return invoke<string>('copy_blob_file_to_internal_tmp_dir', { fileName, sourcePath }) }
  removeTempFile(path: string) { return invoke<void>('remove_temp_file', { path }) }
  saveBackgroundImage(srcPath: string, isDefaultPicture: boolean) { return invoke<string>('copy_background_image_file', { srcPath, isDefaultPicture }) }
  onDragFileOut(fileName: string) {
    this.lastDragOutFile = fileName
    fireAndForget('drag_file_out', { fileName })
  }
  setDropListener(listener: Parameters<Runtime['setDropListener']>[0]) { this.dropListener = listener }
  isDroppedFileFromOutside(file: string) {
    this.log?.debug('isDroppedFileFromOutside', file)
    this.log?.info('isDroppedFileFromOutside', this.lastDragOutFile, file)
    return file !== this.lastDragOutFile
  }
  readClipboardText() { return invoke<string>('plugin:clipboard-manager|read_text') }
  readClipboardImage() { return invoke<string | null>('get_clipboard_image_as_data_uri') }
  writeClipboardText(text: string) { return invoke<void>('plugin:clipboard-manager|write_text', { text }) }
  writeClipboardImage(path: string) { return invoke<void>('copy_image_to_clipboard', { path }) }
  openMessageHTML(accountId: number, messageId: number, isContactRequest: boolean, subject: string, sender: string, receiveTime: string, content: string) {
    fireAndForget('open_html_window', { accountId, messageId, isContactRequest, subject, sender, receiveTime, content })
  }
  openWebxdc(messageId: number, params: { accountId: number; href?: string }) {
    fireAndForget('open_webxdc', { messageId, accountId: params.accountId, href: params.href ?? null })
  }
  getWebxdcIconURL(accountId: number, messageId: number) {
    return (this.getRuntimeInfo().korvelSpecific?.scheme.webxdcIcon ?? '') + accountId + '/' + messageId
  }
  deleteWebxdcAccountData(accountId: number) { return invoke<void>('delete_webxdc_account_data', { accountId }) }
  closeAllWebxdcInstances() { fireAndForget('close_all_webxdc_instances') }
  notifyWebxdcStatusUpdate(accountId: number, instanceId: number) { fireAndForget('on_webxdc_status_update', { accountId, instanceId }) }
  notifyWebxdcRealtimeData(accountId: number, instanceId: number, payload: number[]) { fireAndForget('on_webxdc_realtime_data', { accountId, instanceId, payload }) }
  notifyWebxdcMessageChanged(accountId: number, instanceId: number) { fireAndForget('on_webxdc_message_changed', { accountId, instanceId }) }
  notifyWebxdcInstanceDeleted(accountId: number, instanceId: number) { fireAndForget('on_webxdc_message_deleted', { accountId, instanceId }) }
  openMapsWebxdc(): void { throw new Error('Method not implemented.22') }
  startOutgoingVideoCall(): void { throw new Error('Method not implemented.101') }
  restartApp() { this.log?.error('Method not implemented: restartApp') }

  async getLocaleData(locale?: string) {
    const chosen = locale ?? (await this.getDesktopSettings()).locale ?? 'en'
    const data = await invoke<Awaited<ReturnType<Runtime['getLocaleData']>>>('get_locale_data', { locale: chosen })
    this.currentLocale = data.locale
    return data
  }
  async setLocale(locale: string) { await invoke('change_lang', { locale }) }
  getAvailableThemes() { return invoke<Awaited<ReturnType<Runtime['getAvailableThemes']>>>('get_available_themes') }

  async getActiveTheme() {
    try {
      let address = await invoke<string>('get_current_active_theme_address')
      if (address === 'system') {
        address = window.matchMedia('(prefers-color-scheme: dark)').matches ? 'av:dark' : 'av:light'
      }
      const [theme, data] = await invoke<[Awaited<ReturnType<Runtime['getAvailableThemes']>>[number], string]>('get_theme', { themeAddress: address })
      return { theme, data }
    } catch (error) {
      this.log?.error('failed to getActiveTheme:', error)
      return null
    }
  }

  setBadgeCounter(counter: number) {
    fireAndForget('plugin:window|set_badge_count', { value: counter === 0 ? null : counter })
    fireAndForget('update_tray_icon_badge', { counter })
  }
  showNotification(data: Parameters<Runtime['showNotification']>[0]) {
    const { title, body, icon, iconIsAvatar, chatId, messageId, accountId } = data
    fireAndForget('show_notification', { title, body, icon, iconIsAvatar: iconIsAvatar ?? false, chatId, messageId, accountId })
  }
  clearAllNotifications() { fireAndForget('clear_all_notifications') }
  clearNotifications(accountId: number, chatId: number) { fireAndForget('clear_notifications', { accountId, chatId }) }
  setNotificationCallback(cb: Parameters<Runtime['setNotificationCallback']>[0]) { this.notificationCallback = cb }
  checkMediaAccess(type: 'microphone' | 'camera') {
    return invoke<'granted'>('check_media_permission', { permission: type === 'camera' ? 'video' : 'audio' })
  }
  askForMediaAccess(type: 'microphone' | 'camera') {
    return invoke<boolean | undefined>('request_media_permission', { permission: type === 'camera' ? 'video' : 'audio' })
  }

  private requireLog(): Log {
    if (!this.log) throw new Error('runtime is not initialized')
    return this.log
  }
}

;(globalThis as { r?: Runtime }).r = new KorvelRuntime()
