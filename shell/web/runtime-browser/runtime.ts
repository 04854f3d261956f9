// Runtime for a plain browser host (the test host and development): shell commands are
// POST /shell/<name> with a JSON body, the core is reached by JSON-RPC on the /jsonrpc
// WebSocket of the same origin.
import { BaseAvelin } from '../src/backend/client'
import { WebSocketTransport } from '../src/backend/transport'
import { DEFAULT_DESKTOP_SETTINGS, EARLY_CORE_QUESTIONS, type RunConfig } from '../runtime/host-common'
import { HostRuntime, type Theme } from '../runtime/host-runtime'
import type { DesktopSettingsType, LoggerFactory, LogHandlerSetter, Runtime, RuntimeInfo } from '../runtime/types'

async function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const response = await fetch(`/shell/${name}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(args),
  })
  const text = await response.text()
  if (!response.ok) throw new Error(text || `${name} failed with status ${response.status}`)
  return (text ? JSON.parse(text) : null) as T
}

class BrowserRuntime extends HostRuntime {
  private transport: WebSocketTransport | null = null

  constructor() {
    super(
      invoke,
      {
        log: 'log',
        openUrl: 'open_url',
        openPath: 'open_path',
        readClipboardText: 'clipboard_read_text',
        writeClipboardText: 'clipboard_write_text',
      },
      'runtime/browser',
    )
    // this script runs before the interface's: the socket opens and the start's questions
    // travel while that code is evaluated
    this.transport = new WebSocketTransport(`${location.protocol === 'https:' ? 'wss:' : 'ws:'}//${location.host}/jsonrpc`)
    this.askEarly(['get_frontend_run_config', 'get_runtime_info', 'get_current_logfile', 'settings_get_all', 'get_locale_data', 'get_current_active_theme_address'])
    this.transport.askEarly(EARLY_CORE_QUESTIONS)
    // Error stacks that name the sources, in engines that let a script shape their stacks;
    // the desktop program's engine does not, so its boot page runs none of this. Fetched
    // beside the interface's code rather than before it.
    const mapper = document.createElement('script')
    mapper.src = './browser-source-map-support.js'
    mapper.onload = () => (window as unknown as { sourceMapSupport?: { install: () => void } }).sourceMapSupport?.install()
    document.head.append(mapper)
  }

  async initialize(setLogHandler: LogHandlerSetter, getLogger: LoggerFactory): Promise<void> {
    // asked at once, applied in order: the start-up waits for one round trip, not three
    const [run, info, logFile] = await Promise.all([
      this.earlyOr<RunConfig>('get_frontend_run_config'),
      this.earlyOr<RuntimeInfo>('get_runtime_info'),
      this.earlyOr<string>('get_current_logfile'),
    ])
    this.applyStartup(run, info, setLogHandler, getLogger)
    if (this.transport) this.transport.logTraffic = this.logTraffic
    this.setLogFileLocation(logFile)
    // host events (menu actions, deep links, theme changes) arrive as server-sent events
    const events = new EventSource('/events')
    events.addEventListener('message', message => this.dispatchHostEvent(JSON.parse(message.data)))
    this.watchSystemTheme()
  }

  createAvelinConnection(countCall: (label: string) => void): BaseAvelin {
    if (!this.transport) throw new Error('the runtime has no transport')
    this.transport.countCall = countCall
    this.transport.logTraffic = this.logTraffic
    return new BaseAvelin(this.transport)
  }

  async getDesktopSettings(): Promise<DesktopSettingsType> {
    const stored = await this.earlyOr<Partial<DesktopSettingsType>>('settings_get_all')
    return { ...DEFAULT_DESKTOP_SETTINGS, ...stored }
  }

  async setDesktopSetting(key: string, value: string | number | boolean | undefined): Promise<void> {
    this.dropEarly()
    if (value === undefined) await invoke('settings_delete', { key })
    else await invoke('settings_set', { key, value })
    await invoke('change_desktop_settings_apply_side_effects', { key })
  }

  protected loadTheme(address: string) {
    return invoke<{ theme: Theme; data: string }>('get_theme', { themeAddress: address })
  }
}

;(globalThis as { r?: Runtime }).r = new BrowserRuntime()
