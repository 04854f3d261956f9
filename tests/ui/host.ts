// Test host for the web interface: serves html-dist on 127.0.0.1 with the main window's
// content security policy (plus connect-src 'self' for the JSON-RPC socket), answers the
// browser runtime's shell commands (POST /shell/<name>) and records them. With a real core,
// the page's /jsonrpc socket is forwarded to it.
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http'
import { randomBytes } from 'node:crypto'
import { existsSync, readFileSync, readdirSync } from 'node:fs'
import { extname, join, normalize, resolve } from 'node:path'
import { connect, type AddressInfo } from 'node:net'
import type { Duplex } from 'node:stream'
import { ServerWebSocket } from './websocket'

export const webDir = resolve(import.meta.dirname, '../../shell/web')
export const distDir = join(webDir, 'html-dist')

// Interim copy of the main window's policy until the shell's builder serves the pages;
// ipc: (the shell's command channel) is replaced by 'self', where the test host's socket lives.
// the empty text, then the style texts the interface inserts (hashed by the build, as the
// shell's packer reads them)
const insertedStyles = join(distDir, 'inline-style-hashes.txt')
const STYLE_HASHES = [
  "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='",
  ...(existsSync(insertedStyles) ? readFileSync(insertedStyles, 'utf8').split('\n').filter(Boolean) : []),
]
export const MAIN_CSP: [string, string][] = [
  ['font-src', "'self'"],
  ['script-src', "'self'"], // WebAssembly only on the help pages
  ['child-src', 'blob:'],
  ['style-src', ["'self'", ...STYLE_HASHES].join(' ')],
  ['worker-src', "'self'"],
  ['img-src', "'self' data: blob: avblob: webxdc-icon: avsticker: avchatbgimage:"],
  ['media-src', "'self' avblob: blob: data:"],
  ['default-src', "'none'"],
  ['connect-src', "'self'"],
]

export type RunConfig = {
  log_debug: boolean
  log_to_console: boolean
  dev_mode: boolean
  forced_tray_icon: boolean
  theme: string | null
  theme_watch: boolean
}

export type HostOptions = {
  runConfig?: Partial<RunConfig>
  settings?: Record<string, unknown>
  /** replaces the language record's writing direction (for right-to-left runs) */
  localeDir?: 'ltr' | 'rtl'
  /** themes beyond the built-in ones, by address */
  customThemes?: Record<string, string>
  /** a folder served under /gallery/ (test pages) */
  galleryDir?: string
  /** the language record is answered only once this settles */
  holdLocale?: Promise<void>
  /** what the camera and microphone permission check answers (by default "granted") */
  mediaAccess?: string
  /** what the autostart question answers (by default supported, registered as the setting says) */
  autostart?: { isSupported: boolean; isRegistered: boolean | null }
  /** a real core: the page's /jsonrpc is forwarded to its socket (ws://127.0.0.1:PORT/), and
   * blobs and stickers are served from its accounts folder */
  core?: { url: string; accountsDir: string }
  /** without a real core: the page's /jsonrpc socket is answered on this host and handed here
   * (the scripted core then serves it instead of the driver's socket routing) */
  onCoreSocket?: (ws: ServerWebSocket) => void
}

export type Recorded = { name: string; args: Record<string, unknown> }
export type LogLine = { level: number; message: string; location: string; keyValues?: { stack_trace: string } }

const MIME: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.map': 'application/json',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.gif': 'image/gif',
  '.webp': 'image/webp',
  '.ttf': 'font/ttf',
  '.wav': 'audio/wav',
}

function themeMeta(css: string) {
  const name = /--name:\s*"([^"]*)"/.exec(css)?.[1] ?? ''
  const description = /--description:\s*"([^"]*)"/.exec(css)?.[1] ?? ''
  return { name, description }
}

export class TestHost {
  url = ''
  readonly commands: Recorded[] = []
  /** milliseconds from the first page request to each command's arrival */
  private pageRequested: number | null = null
  private arrivals = new Map<string, number>()
  readonly logs: LogLine[] = []
  readonly dialogAnswers: string[][] = []
  /** commands that fail, with their error text */
  readonly failing = new Map<string, string>()
  readonly clipboard: string[] = []
  settings: Record<string, unknown>
  private server = createServer((req, res) => void this.handle(req, res))
  private eventStreams: ServerResponse[] = []
  private eventsConnected: (() => void)[] = []
  private forwarded = new Set<Duplex>()

  /** Sends one host event (as the shell's "events" channel would) to the open pages. */
  sendEvent(event: { event: string; data?: unknown }): void {
    for (const res of this.eventStreams) res.write(`data: ${JSON.stringify(event)}\n\n`)
  }

  /** Resolves once a page listens for host events. */
  eventsReady(): Promise<void> {
    if (this.eventStreams.length) return Promise.resolve()
    return new Promise(r => this.eventsConnected.push(r))
  }

  constructor(private options: HostOptions = {}) {
    this.settings = { ...(options.settings ?? {}) }
    this.server.on('upgrade', (req: IncomingMessage, socket: Duplex, head: Buffer) => this.forwardToCore(req, socket, head))
  }

  async start(): Promise<this> {
    await new Promise<void>(r => this.server.listen(0, '127.0.0.1', r))
    const { port } = this.server.address() as AddressInfo
    this.url = `http://127.0.0.1:${port}`
    return this
  }

  async close(): Promise<void> {
    for (const socket of this.forwarded) socket.destroy()
    this.server.closeAllConnections()
    await new Promise<void>(r => this.server.close(() => r()))
  }

  /** When the first call of a command arrived, in ms after the page was requested. */
  timeOf(name: string): number {
    const t = this.arrivals.get(name)
    if (t === undefined) throw new Error(`${name} was not called`)
    return t
  }

  called(name: string): Recorded[] {
    return this.commands.filter(c => c.name === name)
  }

  // The page's socket goes to the core byte for byte, upgrade request included: its Host and
  // Origin name this loopback host, which the core accepts, so the page's policy can stay
  // connect-src 'self'.
  private forwardToCore(req: IncomingMessage, socket: Duplex, head: Buffer) {
    const target = this.options.core ? new URL(this.options.core.url) : null
    const onCoreSocket = this.options.onCoreSocket
    if ((!target && !onCoreSocket) || new URL(req.url ?? '/', this.url).pathname !== '/jsonrpc') {
      socket.destroy()
      return
    }
    if (!target) {
      this.forwarded.add(socket)
      socket.on('close', () => this.forwarded.delete(socket))
      const ws = ServerWebSocket.accept(req, socket, head)
      if (ws) onCoreSocket!(ws)
      return
    }
    const core = connect(Number(target.port), target.hostname)
    // a request written while another waits unanswered (get_next_event) must not wait for
    // the core's delayed acknowledgement
    core.setNoDelay(true)
    for (const s of [socket, core]) {
      this.forwarded.add(s)
      s.on('close', () => this.forwarded.delete(s))
    }
    core.on('error', () => socket.destroy())
    socket.on('error', () => core.destroy())
    core.on('close', () => socket.destroy())
    socket.on('close', () => core.destroy())
    const headers = []
    for (let i = 0; i < req.rawHeaders.length; i += 2) headers.push(`${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}\r\n`)
    core.write(`GET ${target.pathname} HTTP/1.1\r\n${headers.join('')}\r\n`)
    core.write(head)
    core.pipe(socket)
    socket.pipe(core)
  }

  private async handle(req: IncomingMessage, res: ServerResponse) {
    const url = new URL(req.url ?? '/', this.url)
    if (req.method === 'POST' && url.pathname.startsWith('/shell/')) {
      const chunks: Buffer[] = []
      for await (const chunk of req) chunks.push(chunk as Buffer)
      const body = chunks.length ? JSON.parse(Buffer.concat(chunks).toString('utf8')) : {}
      const name = url.pathname.slice('/shell/'.length)
      this.commands.push({ name, args: body })
      if (!this.arrivals.has(name) && this.pageRequested !== null) this.arrivals.set(name, performance.now() - this.pageRequested)
      try {
        if (name === 'get_locale_data' && this.options.holdLocale) await this.options.holdLocale
        const failure = this.failing.get(name)
        if (failure !== undefined) throw new Error(failure)
        const result = this.command(name, body)
        res.writeHead(200, { 'content-type': 'application/json' })
        res.end(JSON.stringify(result ?? null))
      } catch (error) {
        res.writeHead(500, { 'content-type': 'text/plain' })
        res.end(error instanceof Error ? error.message : String(error))
      }
      return
    }
    if (url.pathname === '/events') {
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-store' })
      res.write(': open\n\n')
      this.eventStreams.push(res)
      req.on('close', () => (this.eventStreams = this.eventStreams.filter(r => r !== res)))
      for (const r of this.eventsConnected.splice(0)) r()
      return
    }
    this.serveFile(url.pathname, res)
  }

  private serveFile(pathname: string, res: ServerResponse) {
    let base = distDir
    if (this.options.galleryDir && (pathname.startsWith('/gallery/') || pathname === '/gallery.html')) {
      base = this.options.galleryDir
      pathname = pathname.replace(/^\/gallery\//, '/')
    }
    // a real core's files, at the bases get_runtime_info names
    const own = /^\/(blobs|stickers)\/([^/]+)\/(.+)$/.exec(pathname)
    if (this.options.core && own) {
      base = this.options.core.accountsDir
      pathname = `/${own[2]}/${own[1] === 'blobs' ? 'av.db-blobs' : 'stickers'}/${own[3]}`
    }
    const path = normalize(join(base, decodeURIComponent(pathname === '/' ? '/korvel_main.html' : pathname)))
    if (!path.startsWith(base) || !existsSync(path)) {
      res.writeHead(404)
      res.end()
      return
    }
    const type = MIME[extname(path)] ?? 'application/octet-stream'
    if (path.endsWith('.html')) {
      this.pageRequested ??= performance.now()
      // a fresh style nonce on every load, as the shell does
      const nonce = randomBytes(8).readBigUInt64LE().toString()
      const page = readFileSync(path, 'utf8').replaceAll('__KORVEL_STYLE_NONCE__', nonce)
      const csp = MAIN_CSP.map(([d, s]) => (d === 'style-src' ? `${d} ${s} 'nonce-${nonce}'` : `${d} ${s}`)).join('; ')
      res.writeHead(200, { 'content-type': type, 'content-security-policy': csp, 'cache-control': 'no-store' })
      res.end(page)
      return
    }
    res.writeHead(200, { 'content-type': type, 'cache-control': 'no-store' })
    res.end(readFileSync(path))
  }

  private command(name: string, args: Record<string, any>): unknown {
    switch (name) {
      case 'get_frontend_run_config':
        return {
          log_debug: false,
          log_to_console: false,
          dev_mode: false,
          forced_tray_icon: false,
          theme: null,
          theme_watch: false,
          ...this.options.runConfig,
        }
      case 'get_runtime_info':
        return {
          isMac: false,
          isAppx: false,
          target: 'browser',
          versions: [],
          buildInfo: { VERSION: '0.1.0', GIT_REF: 'test', BUILD_TIMESTAMP: 0 },
          isContentProtectionSupported: false,
          hideEmojiAndStickerPicker: false,
          korvelSpecific: {
            scheme: { blobs: '/blobs/', chatBackgroundImage: '/backgrounds/', webxdcIcon: '/webxdc-icon/', stickers: '/stickers/' },
          },
        }
      case 'get_current_logfile':
        return '/tmp/avelin-ui-test.log'
      case 'log':
        this.logs.push(args as LogLine)
        return null
      case 'settings_get_all':
        return this.settings
      case 'settings_set':
        this.settings[args.key] = args.value
        return null
      case 'settings_delete':
        delete this.settings[args.key]
        return null
      case 'get_locale_data': {
        // without one, the stored language, as the shell answers
        const locale = String(args.locale ?? (this.settings.locale || 'en'))
        const file = join(webDir, '_locales', `${locale}.json`)
        const messages = JSON.parse(readFileSync(existsSync(file) ? file : join(webDir, '_locales/en.json'), 'utf8'))
        return { locale, messages, dir: this.options.localeDir ?? 'ltr' }
      }
      case 'change_lang':
        this.settings.locale = args.locale
        return null
      case 'get_current_active_theme_address':
        return this.settings.activeTheme ?? 'system'
      case 'get_theme': {
        const address = String(args.themeAddress)
        const custom = this.options.customThemes?.[address]
        if (custom) return { theme: { ...themeMeta(custom), address, is_prototype: false }, data: custom }
        const file = join(distDir, 'themes', address.replace(/^av:/, '') + '.css')
        if (!address.startsWith('av:') || !existsSync(file)) throw new Error('theme not found: ' + address)
        const data = readFileSync(file, 'utf8')
        return { theme: { ...themeMeta(data), address, is_prototype: address.startsWith('av:dev_') }, data }
      }
      case 'get_available_themes':
        return [
          ...readdirSync(join(distDir, 'themes'))
            .filter(f => f.endsWith('.css'))
            .map(f => ({ ...themeMeta(readFileSync(join(distDir, 'themes', f), 'utf8')), address: 'av:' + f.slice(0, -4), is_prototype: f.startsWith('dev_') })),
          ...Object.entries(this.options.customThemes ?? {}).map(([address, css]) => ({ ...themeMeta(css), address, is_prototype: false })),
        ]
      case 'get_autostart_state':
        return this.options.autostart ?? { isSupported: true, isRegistered: this.settings.autostart !== false }
      case 'copy_background_image_file':
        return 'img: background_' + String(args.srcPath).split('/').pop()
      case 'show_open_file_dialog':
        return this.dialogAnswers.shift() ?? []
      case 'clipboard_read_text':
        return this.clipboard.at(-1) ?? ''
      case 'clipboard_write_text':
        this.clipboard.push(String(args.text))
        return null
      case 'get_current_logfile_content':
        return 'first log line\nsecond log line'
      case 'check_media_permission':
        return this.options.mediaAccess ?? 'granted'
      case 'get_app_path':
        return `/home/test/${args.name}`
      case 'write_temp_file_from_base64':
        return `/tmp/avelin-test/${args.name}`
      default:
        return null
    }
  }
}
