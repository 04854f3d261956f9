// What every host runtime does the same way once it can call the host: the commands, the
// state the start-up fills in, and the host events. A host supplies its call, the names of the
// few commands it spells its own way, and how it reaches the core and the settings.
import type { BaseAvelin } from '../src/backend/client'
import { makeLogHandler } from '../shared/logHandler'
import { TakeOnce } from '../shared/util'
import {
  dispatchHostEvent,
  type MainWindowEvent,
  isOpenableExternalLink,
  toRcConfig,
  transformBlobURL,
  transformStickerURL,
  type RunConfig,
} from './host-common'
import type {
  DesktopSettingsType,
  LoggerFactory,
  LogHandlerSetter,
  RC_Config,
  Runtime,
  RuntimeInfo,
} from './types'

export type HostInvoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>

/** Commands a host names its own way. */
export type HostCommandNames = {
  log: string
  openUrl: string
  openPath: string
  readClipboardText: string
  writeClipboardText: string
}

type Log = ReturnType<LoggerFactory>
export type Theme = Awaited<ReturnType<Runtime['getAvailableThemes']>>[number]

export abstract class HostRuntime implements Runtime {
  private rc_config: RC_Config | null = null
  private runtime_info: RuntimeInfo | null = null
  private currentLogFileLocation: string | null = null
  private log: Log | null = null
  protected logTraffic = false
  private lastDragOutFile: string | null = null
  private dropListener: Parameters<Runtime['setDropListener']>[0] = null
  private notificationCallback: Parameters<Runtime['setNotificationCallback']>[0] | null = null
  private currentLocale = 'en'

  onChooseLanguage?: Runtime['onChooseLanguage']
  onThemeUpdate?: Runtime['onThemeUpdate']
  onShowDialog?: Runtime['onShowDialog']
  onOpenQrUrl?: Runtime['onOpenQrUrl']
  onWebxdcSendToChat?: Runtime['onWebxdcSendToChat']
  onResumeFromSleep?: Runtime['onResumeFromSleep']
  onToggleNotifications?: Runtime['onToggleNotifications']
  onFlushDrafts?: Runtime['onFlushDrafts']

  protected constructor(
    protected readonly invoke: HostInvoke,
    private readonly names: HostCommandNames,
    private readonly logName: string,
  ) {}

  // Start-up questions asked as the runtime is made, before the interface's code is evaluated,
  // so their round trips overlap that evaluation. Each answer serves its first asker only, and
  // any change of settings, language or theme through the runtime drops those not yet taken.
  private readonly early = new TakeOnce<string>()

  /** Asks the commands `names` now, each with `args`, for `earlyOr`. */
  protected askEarly(names: string[], args?: Record<string, unknown>): void {
    for (const name of names) this.early.put(name, this.invoke(name, args))
  }

  /** The early answer of `name` once, else the host asked now (with the same `args` as early). */
  protected earlyOr<T>(name: string, args?: Record<string, unknown>): Promise<T> {
    return this.early.take<T>(name) ?? this.invoke<T>(name, args)
  }

  protected dropEarly(): void {
    this.early.clear()
  }

  // Nobody waits for these answers: a refusal (a command not built yet, say) is only noted.
  protected fireAndForget(name: string, args: Record<string, unknown> = {}): void {
    this.invoke(name, args).catch((error: unknown) => console.warn(`${name}:`, error))
  }

  draftsFlushed() {
    this.fireAndForget('drafts_flushed')
  }

  abstract initialize(setLogHandler: LogHandlerSetter, getLogger: LoggerFactory): Promise<void>
  abstract createAvelinConnection(countCall: (label: string) => void): BaseAvelin
  abstract getDesktopSettings(): Promise<DesktopSettingsType>
  abstract setDesktopSetting(key: string, value: string | number | boolean | undefined): Promise<void>
  protected abstract loadTheme(address: string): Promise<{ theme: Theme; data: string }>

  /** The start-up's answers, applied in this order by every host. */
  protected applyStartup(
    run: RunConfig,
    info: RuntimeInfo,
    setLogHandler: LogHandlerSetter,
    getLogger: LoggerFactory,
  ): void {
    const rc = toRcConfig(run)
    this.rc_config = rc
    this.logTraffic = rc['log-debug']
    this.runtime_info = info
    setLogHandler(makeLogHandler(command => this.fireAndForget(this.names.log, command)), rc)
    this.log = getLogger(this.logName)
  }

  protected setLogFileLocation(path: string): void {
    this.currentLogFileLocation = path
  }

  protected watchSystemTheme(): void {
    const media = window.matchMedia('(prefers-color-scheme: dark)')
    media.addEventListener('change', event => {
      this.log?.debug('system theme changed:', { dark_theme: event.matches })
      this.onThemeUpdate?.()
    })
  }

  protected dispatchHostEvent(event: MainWindowEvent): void {
    dispatchHostEvent(this, event, {
      currentLocale: () => this.currentLocale,
      notificationCallback: this.notificationCallback,
      log: this.requireLog(),
      filesDropped: paths => this.filesDropped(paths),
    })
  }

  /** Files dropped on the window go to the chat area, unless one is the file just dragged out. */
  private filesDropped(paths: string[]): void {
    if (this.lastDragOutFile !== null && paths.includes(this.lastDragOutFile)) {
      this.log?.info('prevented dropping a file that we just draged out')
      return
    }
    this.dropListener?.handler(paths)
  }

  emitUIReady() { this.fireAndForget('ui_ready') }
  emitUIFullyReady() { this.fireAndForget('ui_frontend_ready') }
  reloadWebContent() { location.reload() }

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
  getAutostartState() { return this.invoke<{ isSupported: boolean; isRegistered: boolean | null }>('get_autostart_state') }
  openLogFile() { void this.openPath(this.getCurrentLogLocation()) }
  readCurrentLog() { return this.invoke<string>('get_current_logfile_content') }
  openHelpWindow(anchor?: string) { this.fireAndForget('open_help_window', { locale: this.currentLocale, anchor }) }

  openLink(link: string): Promise<string> {
    if (isOpenableExternalLink(link)) return this.refusalOf(this.names.openUrl, { url: link }, 'openLink')
    this.log?.error('tried to open a non http/https external link', link)
    return Promise.resolve('not a web address: ' + link)
  }

  openPath(path: string): Promise<string> { return this.refusalOf(this.names.openPath, { path }, 'openPath') }

  // '' once the desktop took the item, else its reason, logged
  private async refusalOf(name: string, args: Record<string, string>, what: string): Promise<string> {
    try {
      await this.invoke(name, args)
      return ''
    } catch (error) {
      this.log?.error(what, Object.values(args)[0], error)
      return error instanceof Error ? error.message : String(error)
    }
  }

  getConfigPath(): string { throw new Error('Method not implemented.24') }

  showOpenFileDialog(options: Parameters<Runtime['showOpenFileDialog']>[0]) {
    const { title, filters, properties, defaultPath } = options
    return this.invoke<string[]>('show_open_file_dialog', { title, filters: filters ?? [], properties, defaultPath })
  }
  downloadFile(pathToSource: string, filename: string) { return this.invoke<void>('download_file', { pathToSource, filename }) }
  transformBlobURL(path: string) { return transformBlobURL(this.getRuntimeInfo(), path, this.requireLog()) }
  transformStickerURL(path: string) { return transformStickerURL(this.getRuntimeInfo(), path, this.requireLog()) }
  getAppPath(name: string) { return this.invoke<string>('get_app_path', { name }) }
  writeTempFileFromBase64(name: string, content: string) { return this.invoke<string>('write_temp_file_from_base64', { name, content }) }
  writeTempFile(name: string, content: string) { return this.invoke<string>('write_temp_file', { name, content }) }
  copyFileToInternalTmpDir(fileName: string, sourcePath: string) { return this.invoke<string>('copy_blob_file_to_internal_tmp_dir', { fileName, sourcePath }) }
  removeTempFile(path: string) { return this.invoke<void>('remove_temp_file', { path }) }
  saveBackgroundImage(srcPath: string, isDefaultPicture: boolean) { return this.invoke<string>('copy_background_image_file', { srcPath, isDefaultPicture }) }
  onDragFileOut(fileName: string) {
    this.lastDragOutFile = fileName
    this.fireAndForget('drag_file_out', { fileName })
  }
  setDropListener(listener: Parameters<Runtime['setDropListener']>[0]) { this.dropListener = listener }
  isDroppedFileFromOutside(file: string) {
    this.log?.debug('isDroppedFileFromOutside', file)
    return file !== this.lastDragOutFile
  }
  readClipboardText() { return this.invoke<string>(this.names.readClipboardText) }
  readClipboardImage() { return this.invoke<string | null>('get_clipboard_image_as_data_uri') }
  writeClipboardText(text: string) { return this.invoke<void>(this.names.writeClipboardText, { text }) }
  writeClipboardImage(path: string) { return this.invoke<void>('copy_image_to_clipboard', { path }) }
  openMessageHTML(accountId: number, messageId: number, isContactRequest: boolean, subject: string, sender: string, receiveTime: string, content: string) {
    this.fireAndForget('open_html_window', { accountId, messageId, isContactRequest, subject, sender, receiveTime, content })
  }
  openWebxdc(messageId: number, params: { accountId: number; href?: string }) {
    this.fireAndForget('open_webxdc', { messageId, accountId: params.accountId, href: params.href ?? null })
  }
  getWebxdcIconURL(accountId: number, messageId: number) {
    return (this.getRuntimeInfo().korvelSpecific?.scheme.webxdcIcon ?? '') + accountId + '/' + messageId
  }
  deleteWebxdcAccountData(accountId: number) { return this.invoke<void>('delete_webxdc_account_data', { accountId }) }
  closeAllWebxdcInstances() { this.fireAndForget('close_all_webxdc_instances') }
  notifyWebxdcStatusUpdate(accountId: number, instanceId: number) { this.fireAndForget('on_webxdc_status_update', { accountId, instanceId }) }
  notifyWebxdcRealtimeData(accountId: number, instanceId: number, payload: number[]) { this.fireAndForget('on_webxdc_realtime_data', { accountId, instanceId, payload }) }
  notifyWebxdcMessageChanged(accountId: number, instanceId: number) { this.fireAndForget('on_webxdc_message_changed', { accountId, instanceId }) }
  notifyWebxdcInstanceDeleted(accountId: number, instanceId: number) { this.fireAndForget('on_webxdc_message_deleted', { accountId, instanceId }) }
  openMapsWebxdc(): void { throw new Error('Method not implemented.22') }
  startOutgoingVideoCall(): void { throw new Error('Method not implemented.101') }
  restartApp() { this.log?.error('Method not implemented: restartApp') }

  // without a locale the host loads the stored one, so the start needs no settings first
  async getLocaleData(locale?: string) {
    type Data = Awaited<ReturnType<Runtime['getLocaleData']>>
    const data = await (locale === undefined ? this.earlyOr<Data>('get_locale_data') : this.invoke<Data>('get_locale_data', { locale }))
    this.currentLocale = data.locale
    return data
  }
  async setLocale(locale: string) {
    this.dropEarly()
    await this.invoke('change_lang', { locale })
  }
  getAvailableThemes() { return this.invoke<Theme[]>('get_available_themes') }

  async getActiveTheme(known?: string) {
    try {
      let address = known ?? (await this.earlyOr<string>('get_current_active_theme_address'))
      if (address === 'system') {
        address = window.matchMedia('(prefers-color-scheme: dark)').matches ? 'av:dark' : 'av:light'
      }
      return await this.loadTheme(address)
    } catch (error) {
      this.log?.error('failed to getActiveTheme:', error)
      return null
    }
  }

  setBadgeCounter(counter: number) { this.fireAndForget('update_tray_icon_badge', { counter }) }
  showNotification(data: Parameters<Runtime['showNotification']>[0]) {
    const { title, body, icon, iconIsAvatar, chatId, messageId, accountId } = data
    this.fireAndForget('show_notification', { title, body, icon, iconIsAvatar: iconIsAvatar ?? false, chatId, messageId, accountId })
  }
  clearAllNotifications() { this.fireAndForget('clear_all_notifications') }
  clearNotifications(accountId: number, chatId: number) { this.fireAndForget('clear_notifications', { accountId, chatId }) }
  setNotificationCallback(cb: Parameters<Runtime['setNotificationCallback']>[0]) { this.notificationCallback = cb }
  checkMediaAccess(type: 'microphone' | 'camera') {
    return this.invoke<'granted'>('check_media_permission', { permission: type === 'camera' ? 'video' : 'audio' })
  }
  askForMediaAccess(type: 'microphone' | 'camera') {
    return this.invoke<boolean | undefined>('request_media_permission', { permission: type === 'camera' ? 'video' : 'audio' })
  }

  protected requireLog(): Log {
    if (!this.log) throw new Error('runtime is not initialized')
    return this.log
  }
}
