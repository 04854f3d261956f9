// Browser sessions for the interface suites: Debian's chromium driven by playwright-core,
// one test host and one mock core per session. A session collects every console error,
// page error, CSP violation, off-origin request and ERROR log line; `expectClean` fails on
// any of them.
import { mkdirSync, readFileSync, readdirSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { chromium, type Browser, type Page } from 'playwright-core'
import { AxeBuilder } from '@axe-core/playwright'
import { expect } from 'vitest'
import { TestHost, type HostOptions } from './host'
import { MockCore, type MockAccount } from './mock-core'
import { installMainScreenDefaults } from './main-screen-defaults'
import type { RealCore } from './real-core'
import { HARNESS_HOOK } from './page-harness'

export const outputDir = resolve(import.meta.dirname, 'test-output')
export const screenshotDir = join(outputDir, 'screenshots')

export const VIEWPORTS = [
  { width: 800, height: 600 },
  { width: 1280, height: 800 },
] as const

/**
 * Fake cameras, their permission given unasked: one showing the Y4M file `fakeCamera`, or
 * `cameras` of the browser's own moving pattern (a file gives one camera whatever the count).
 * `fakeAudio`: a fake microphone playing that WAV file in a loop.
 */
export async function launchBrowser(options: { fakeCamera?: string; cameras?: number; fakeAudio?: string } = {}): Promise<Browser> {
  const { fakeCamera, cameras, fakeAudio } = options
  const camera =
    fakeCamera || cameras || fakeAudio
      ? [
          `--use-fake-device-for-media-stream=device-count=${cameras ?? 1}`,
          '--use-fake-ui-for-media-stream',
          ...(fakeCamera ? [`--use-file-for-fake-video-capture=${fakeCamera}`] : []),
          ...(fakeAudio ? [`--use-file-for-fake-audio-capture=${fakeAudio}`] : []),
        ]
      : []
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    // root in CI containers cannot use the sandbox
    args: ['--no-sandbox', '--font-render-hinting=none', '--disable-gpu', '--disable-dev-shm-usage', `--disable-features=${DISABLED_FEATURES.join(',')}`, ...camera],
  })
  try {
    expectDriverFeaturesKept()
  } catch (e) {
    await browser.close()
    throw e
  }
  return browser
}

// The browser readies its own address-bar pages for every window the driver opens, that is for
// every session: two renderers, over a CPU-second each time, a quarter of a suite's CPU. The
// browser takes the last --disable-features switch alone, so this one repeats the driver's own
// list (playwright-core 1.66), which `expectDriverFeaturesKept` holds to.
const DISABLED_FEATURES = [
  'AvoidUnnecessaryBeforeUnloadCheckSync',
  'DestroyProfileOnBrowserClose',
  'HttpsUpgrades',
  'HttpsFirstBalancedModeAutoEnable',
  'LensOverlay',
  'MediaRouter',
  'PaintHolding',
  'SuppressFullscreenFromUnfocusedView',
  'ThirdPartyStoragePartitioning',
  'AvoidCorsURLLoaderRestartOnRedirect',
  'TcpPortRandomizationWin',
  'OptimizationHints',
  'NetworkTimeServiceQuerying',
  'AimEnabled',
  'PreconnectToSearch',
  'msForceBrowserSignIn',
  'msEdgeUpdateLaunchServicesPreferredVersion',
  // the address-bar pages
  'WebUIOmniboxPopup',
  'WebUIOmniboxAimPopup',
  'WebUIOmniboxFullPopup',
  'PreloadTopChromeWebUI',
]

/** Fails when the driver switches off a feature that the last --disable-features switch, the one
 * the browser takes, leaves on (a driver upgrade that adds to its list). Read from the command
 * lines of the browsers this process started: the browser tells its own only to a session that
 * runs as automation, which changes the page. */
function expectDriverFeaturesKept(): void {
  for (const pid of readdirSync('/proc').filter(d => /^\d+$/.test(d))) {
    let stat: string, args: string[]
    try {
      stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
      args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')
    } catch {
      continue // gone meanwhile
    }
    if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) !== process.pid || !args.includes('--remote-debugging-pipe')) continue
    const lists = args.filter(a => a.startsWith('--disable-features=')).map(a => a.slice('--disable-features='.length).split(','))
    const taken = new Set(lists.at(-1) ?? [])
    const dropped = lists.flat().filter(f => f && !taken.has(f))
    if (dropped.length > 0) throw new Error(`the browser would leave on what the driver switches off: ${dropped.join(', ')}`)
  }
}

export type SessionOptions = HostOptions & {
  accounts?: [number, MockAccount][]
  selected?: number | null
  colorScheme?: 'light' | 'dark'
  viewport?: { width: number; height: number }
  /** a page of ours, or a test page of `galleryDir` (gallery.html, or under gallery/) */
  page?: 'korvel_main.html' | 'main.html' | 'gallery.html' | `gallery/${string}.html`
  /** keep the page's own eval guard, which also stops the driver from evaluating in it */
  keepEvalGuard?: boolean
  /** a script run in the page before its own */
  initScript?: string
  /** a real core behind the page's /jsonrpc in place of the mock, which then stays idle: its
   * traffic is the real core's (see real-session.ts) */
  realCore?: RealCore
  /** the mock answers on a socket of the test host rather than through the driver's routing,
   * which takes tens of milliseconds for an answer of some hundred kilobytes (benchmarks) */
  directSocket?: boolean
  /** what the page needs before it first asks (the mock's handlers, routes): run before the
   * page loads, so that a suite does not load it twice */
  beforeLoad?: (session: Session) => void | Promise<void>
}

/** What a page's `console.debug` text starts with to reach `Session.nextMark` */
export const MARK = 'test-mark:'

// Items in their order, each taken once, a taker waiting for the next one to come.
class TakeInOrder<T> {
  private readonly items: T[] = []
  private readonly takers: Array<(item: T) => void> = []
  put(item: T): void {
    const taker = this.takers.shift()
    if (taker) taker(item)
    else this.items.push(item)
  }
  take(): Promise<T> {
    if (this.items.length > 0) return Promise.resolve(this.items.shift()!)
    return new Promise(resolve => this.takers.push(resolve))
  }
}

export class Session {
  readonly problems: string[] = []
  private readonly marks = new TakeInOrder<string>()
  /** problems the scenario provokes on purpose (matched as substrings) */
  expected: string[] = []
  private constructor(
    readonly page: Page,
    readonly host: TestHost,
    readonly core: MockCore,
  ) {}

  static async open(browser: Browser, options: SessionOptions = {}): Promise<Session> {
    const core = new MockCore({ accounts: options.accounts, selected: options.selected })
    const direct = options.directSocket && !options.realCore
    const host = await new TestHost({ ...options, core: options.realCore, onCoreSocket: direct ? ws => core.serve(ws) : undefined }).start()
    installMainScreenDefaults(core)
    const context = await browser.newContext({
      viewport: options.viewport ?? VIEWPORTS[0],
      colorScheme: options.colorScheme ?? 'light',
      deviceScaleFactor: 1,
    })
    const page = await context.newPage()
    const session = new Session(page, host, core)
    if (!options.keepEvalGuard) {
      // the driver evaluates test code through the page's eval: pin it before the page
      // replaces it (its replacement is checked on its own)
      await page.addInitScript(() => {
        Object.defineProperty(window, 'eval', { value: window.eval, writable: false, configurable: false })
      })
    }
    await page.addInitScript(() => {
      document.addEventListener('securitypolicyviolation', e => {
        console.error(`CSP violation: ${e.violatedDirective} ${e.blockedURI}`)
      })
      window.addEventListener('unhandledrejection', e => {
        console.error(`unhandled rejection: ${String((e.reason as Error)?.message ?? e.reason)}`)
      })
    })
    page.on('console', msg => {
      if (msg.type() === 'error') session.problems.push(`console error: ${msg.text()}`)
      else if (msg.type() === 'debug' && msg.text().startsWith(MARK)) session.marks.put(msg.text().slice(MARK.length))
    })
    page.on('pageerror', error => session.problems.push(`page error: ${error.message}`))
    page.on('request', request => {
      const url = request.url()
      if (!url.startsWith(host.url) && !url.startsWith('data:') && !url.startsWith('blob:') && !url.startsWith('ws://127.0.0.1')) {
        session.problems.push(`off-origin request: ${url}`)
      }
    })
    await page.addInitScript(HARNESS_HOOK)
    if (options.initScript) await page.addInitScript(options.initScript)
    if (options.realCore) await options.realCore.attach(page)
    else if (!direct) await core.attach(page)
    try {
      await options.beforeLoad?.(session)
      await page.goto(`${host.url}/${options.page ?? 'korvel_main.html'}`)
    } catch (e) {
      await session.close()
      throw e
    }
    return session
  }

  /** The next text the page logged by `console.debug(MARK + text)`, in order: a page tells its
   * test that something happened without the driver evaluating anything in it (waiting for a
   * function injects the driver's script at the load event, which runs amid a page that is
   * still starting) */
  nextMark(): Promise<string> {
    return this.marks.take()
  }

  async close(): Promise<void> {
    await this.page.context().close()
    await this.host.close()
  }

  /** Fails on anything the page reported that the scenario did not provoke. */
  expectClean(): void {
    const errors = this.host.logs
      .filter(l => l.level === 5)
      .map(l => `ERROR log line: ${l.location} ${l.message}`)
    const all = [...this.problems, ...errors].filter(p => !this.expected.some(e => p.includes(e)))
    expect(all).toEqual([])
  }

  /** Fails on serious and critical findings; `contrast: 'only'` checks the text contrast
   * alone, which the other calls leave out: it depends on the theme, so the suites check it
   * where they mean to, in both stock themes; `within`: only the elements of that selector */
  async axe(options: { contrast?: 'only'; within?: string } = {}): Promise<void> {
    const builder = new AxeBuilder({ page: this.page })
    if (options.within) builder.include(options.within)
    const result = await (options.contrast ? builder.withRules(['color-contrast']) : builder.disableRules(['color-contrast'])).analyze()
    const serious = result.violations
      .filter(v => v.impact === 'serious' || v.impact === 'critical')
      .map(v => `${v.id}: ${v.help} (${v.nodes.map(n => n.target.join(' ')).join(', ')})`)
    expect(serious).toEqual([])
  }

  async waitForTheme(scheme: 'light' | 'dark'): Promise<void> {
    await this.page.waitForFunction(
      s => document.getElementById('theme-vars')?.textContent?.includes(`--themeDarkOrLight: ${s};`),
      scheme,
    )
  }

  /** The current screen in both stock themes and both window sizes; `asIs`: only at the
   * page's own size, for layouts that the two sizes would change (small-screen mode). */
  async shoot(name: string, options: { asIs?: boolean } = {}): Promise<void> {
    mkdirSync(screenshotDir, { recursive: true })
    const original = this.page.viewportSize()
    const viewports = options.asIs && original ? [original] : VIEWPORTS
    // no hover effects in the pictures
    await this.page.mouse.move(0, 0)
    for (const scheme of ['light', 'dark'] as const) {
      await this.page.emulateMedia({ colorScheme: scheme })
      await this.waitForTheme(scheme)
      for (const viewport of viewports) {
        await this.page.setViewportSize(viewport)
        await this.page.evaluate(async () => {
          await document.fonts.ready
          await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))
        })
        await this.page.screenshot({
          path: join(screenshotDir, `${name}-av-${scheme}-${viewport.width}x${viewport.height}.png`),
          animations: 'disabled',
        })
      }
    }
    await this.page.emulateMedia({ colorScheme: 'light' })
    await this.waitForTheme('light')
    if (original) await this.page.setViewportSize(original)
  }
}

/** The RGBA pixels of a PNG (a screenshot, a saved picture), decoded by the page's own decoder. */
export async function pngPixels(page: Page, png: Buffer): Promise<{ width: number; height: number; data: number[] }> {
  return page.evaluate(async data => {
    const img = new Image()
    img.src = 'data:image/png;base64,' + data
    await img.decode()
    const canvas = Object.assign(document.createElement('canvas'), { width: img.naturalWidth, height: img.naturalHeight })
    const ctx = canvas.getContext('2d')!
    ctx.drawImage(img, 0, 0)
    return { width: canvas.width, height: canvas.height, data: Array.from(ctx.getImageData(0, 0, canvas.width, canvas.height).data) }
  }, png.toString('base64'))
}

export const fresh = (): MockAccount => ({ configured: false, config: {} })
export const configured = (addr: string, extra: Partial<MockAccount> = {}): MockAccount => ({
  configured: true,
  addr,
  displayName: addr.split('@')[0],
  config: { configured_addr: addr },
  deviceChatId: 10,
  ...extra,
})
