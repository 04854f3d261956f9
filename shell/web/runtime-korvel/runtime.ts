// Runtime of the desktop shell's main window: shell commands and plugin calls over the
// window framework's command channel, shell events and JSON-RPC output on two channels the
// page hands to the shell when this script loads.
import { BaseAvelin } from '../src/backend/client'
import { JsonRpcTransport, type JsonRpcMessage, type JsonRpcRequest } from '../src/backend/transport'
import { DEFAULT_DESKTOP_SETTINGS, EARLY_CORE_QUESTIONS, type MainWindowEvent, type RunConfig } from '../runtime/host-common'
import { HostRuntime, type Theme } from '../runtime/host-runtime'
import type { DesktopSettingsType, LoggerFactory, LogHandlerSetter, Runtime, RuntimeInfo } from '../runtime/types'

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

// Made before anything else, so the shell can reach the page as early as possible.
const eventsChannel = new bridge.Channel()
const jsonrpcChannel = new bridge.Channel()
// Requests wait, in order, until the shell has stored the channels: an answer ready before
// that would have nowhere to go and be lost.
let held: JsonRpcRequest[] | null = []
const channelsStored = invoke('set_main_window_channels', { events: eventsChannel, jsonrpc: jsonrpcChannel }).catch(error =>
  console.error('the shell did not take the page channels', error),
)

/** Each request is one call of `avelin_jsonrpc_request`; answers come on the jsonrpc channel. */
class KorvelTransport extends JsonRpcTransport {
  constructor() {
    super()
    jsonrpcChannel.onmessage = message => this.receive(message as JsonRpcMessage)
    void channelsStored.then(() => {
      const waiting = held ?? []
      held = null
      for (const message of waiting) this.forward(message)
    })
  }
  protected send(message: JsonRpcRequest): void {
    if (held) held.push(message)
    else this.forward(message)
  }
  private forward(message: JsonRpcRequest): void {
    invoke('avelin_jsonrpc_request', { message }).catch(error => console.error('jsonrpc: request refused', error))
  }
}

type StoreEntries = [string, unknown][]

const STORE = 'config.json'

class KorvelRuntime extends HostRuntime {
  private readonly transport: KorvelTransport

  constructor() {
    super(
      invoke,
      {
        log: 'plugin:log|log',
        openUrl: 'plugin:opener|open_url',
        openPath: 'plugin:opener|open_path',
        readClipboardText: 'plugin:clipboard-manager|read_text',
        writeClipboardText: 'plugin:clipboard-manager|write_text',
      },
      'runtime/korvel',
    )
    // the start's questions travel while the interface's code is evaluated
    this.askEarly(['get_frontend_run_config', 'get_runtime_info', 'get_current_logfile', 'get_locale_data', 'get_current_active_theme_address'])
    this.askEarly(['plugin:store|get_store', 'plugin:store|entries'], { path: STORE })
    // and so do the core's (the transport holds them until the shell has the channels)
    this.transport = new KorvelTransport()
    this.transport.askEarly(EARLY_CORE_QUESTIONS)
  }

  async initialize(setLogHandler: LogHandlerSetter, getLogger: LoggerFactory): Promise<void> {
    // asked at once, applied in order: the start-up waits for one round trip, not four
    const store = this.earlyOr('plugin:store|get_store', { path: STORE }).then(
      () => undefined,
      () => new Error('Configuration Store was not loaded'),
    )
    const [run, info, storeError, logFile] = await Promise.all([
      this.earlyOr<RunConfig>('get_frontend_run_config'),
      this.earlyOr<RuntimeInfo>('get_runtime_info'),
      store,
      this.earlyOr<string>('get_current_logfile'),
    ])
    this.applyStartup(run, info, setLogHandler, getLogger)
    this.transport.logTraffic = this.logTraffic
    if (storeError) throw storeError
    this.setLogFileLocation(logFile)
    eventsChannel.onmessage = message => this.dispatchHostEvent(message as MainWindowEvent)
    this.watchSystemTheme()
  }

  createAvelinConnection(countCall: (label: string) => void): BaseAvelin {
    this.transport.countCall = countCall
    this.transport.logTraffic = this.logTraffic
    return new BaseAvelin(this.transport)
  }

  async getDesktopSettings(): Promise<DesktopSettingsType> {
    const entries = await this.earlyOr<StoreEntries>('plugin:store|entries', { path: STORE })
    return { ...DEFAULT_DESKTOP_SETTINGS, ...Object.fromEntries(entries) } as DesktopSettingsType
  }

  async setDesktopSetting(key: string, value: string | number | boolean | undefined): Promise<void> {
    this.dropEarly()
    if (value === undefined) await invoke('plugin:store|delete', { path: STORE, key })
    else await invoke('plugin:store|set', { path: STORE, key, value })
    await invoke('change_desktop_settings_apply_side_effects', { key })
  }

  protected async loadTheme(address: string) {
    const [theme, data] = await invoke<[Theme, string]>('get_theme', { themeAddress: address })
    return { theme, data }
  }

  setBadgeCounter(counter: number) {
    this.fireAndForget('plugin:window|set_badge_count', { value: counter === 0 ? null : counter })
    super.setBadgeCounter(counter)
  }
}

;(globalThis as { r?: Runtime }).r = new KorvelRuntime()
