// The map app from the built archive, in Chromium under the app windows' policy, on a stub of
// the webxdc interface: tracks split at pauses of more than five minutes, short labels under
// pins, ages beside names, a point placed by right click, and every payload value shown as
// text, never as markup. Kept as PNG at both sizes.
import { afterAll, beforeAll, expect, test } from 'vitest'
import { createServer, type Server } from 'node:http'
import { mkdirSync } from 'node:fs'
import { extname, join } from 'node:path'
import type { AddressInfo } from 'node:net'
import type { Browser, Page } from 'playwright-core'
import { launchBrowser, screenshotDir, VIEWPORTS } from './harness'
import { distDir } from './host'
import { readXdc } from './xdc-archive'

// the policy of the app windows' scheme
const APP_CSP =
  "default-src 'self'; style-src 'self' 'unsafe-inline' blob:; font-src 'self' data: blob:; " +
  "script-src 'self' 'unsafe-inline' 'unsafe-eval' blob:; connect-src 'self' data: blob:; img-src 'self' data: blob:; " +
  "media-src 'self' data: blob:"

const STUB = `
window.__sent = []
window.webxdc = {
  selfName: 'Alice',
  sendUpdate(update) { window.__sent.push(update) },
  setUpdateListener(listener) {
    window.__listener = listener
    for (const payload of window.__initial) listener({ payload })
    return Promise.resolve()
  },
}`

const TYPES: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' }

let browser: Browser
let server: Server
let origin = ''
beforeAll(async () => {
  const files = readXdc(join(distDir, 'xdcs/maps.xdc'))
  files.set('webxdc.js', Buffer.from(STUB))
  server = createServer((req, res) => {
    const name = new URL(req.url ?? '/', 'http://x').pathname.slice(1) || 'index.html'
    if (name === 'favicon.ico') return res.writeHead(204).end() // the browser's own question
    const body = files.get(name)
    if (!body) return res.writeHead(404).end()
    res.writeHead(200, { 'content-type': TYPES[extname(name)] ?? 'application/octet-stream', 'content-security-policy': APP_CSP })
    res.end(body)
  })
  await new Promise<void>(r => server.listen(0, '127.0.0.1', r))
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
  server?.close()
})

const now = Math.floor(Date.now() / 1000)
const HOSTILE_NAME = '<img src=x onerror="window.__pwned=1">Bob'
const HOSTILE_COLOUR = '#c00" onmouseover="window.__pwned=2'
const position = (contactId: number, name: string, color: string, ago: number, lat: number, lng: number) => ({
  action: 'pos', contactId, name, color, timestamp: now - ago, lat, lng,
})
const point = (label: string, lat: number, lng: number) => ({
  action: 'pos', independent: true, timestamp: now - 60, lat, lng, label, name: 'Dave', color: '#888',
})
const INITIAL = [
  // Bob: a pause of 440 s after his second position, last seen 500 s ago
  position(7, HOSTILE_NAME, HOSTILE_COLOUR, 1000, 52.5, 13.4),
  position(7, HOSTILE_NAME, HOSTILE_COLOUR, 940, 52.51, 13.42),
  position(7, HOSTILE_NAME, HOSTILE_COLOUR, 500, 52.52, 13.45),
  // Carol: one position, more than an hour old
  position(8, 'Carol', '#0a0', 4000, 52.47, 13.36),
  // Erin: one line, last seen about 27 minutes ago
  position(9, 'Erin', '#1565c0', 1700, 52.46, 13.42),
  position(9, 'Erin', '#1565c0', 1650, 52.465, 13.43),
  position(9, 'Erin', '#1565c0', 1600, 52.47, 13.445),
  point('Supermarket', 52.49, 13.38),
  point('<b>bold</b>', 52.53, 13.37),
  point('Pub', 52.505, 13.33),
]

async function openMap(problems: string[]): Promise<Page> {
  const context = await browser.newContext({ viewport: VIEWPORTS[0], deviceScaleFactor: 1 })
  const page = await context.newPage()
  await page.addInitScript(initial => {
    ;(window as unknown as { __initial: unknown }).__initial = initial
    localStorage.setItem('map.lat', '52.5')
    localStorage.setItem('map.lng', '13.4')
    localStorage.setItem('map.zoom', '12')
    document.addEventListener('securitypolicyviolation', e => console.error(`CSP violation: ${e.violatedDirective} ${e.blockedURI}`))
  }, INITIAL)
  page.on('console', m => m.type() === 'error' && problems.push(`console error: ${m.text()}`))
  page.on('pageerror', e => problems.push(`page error: ${e.message}`))
  page.on('response', r => r.status() >= 400 && problems.push(`${r.status()}: ${r.url()}`))
  page.on('request', r => !r.url().startsWith(origin) && !r.url().startsWith('data:') && problems.push(`off-origin request: ${r.url()}`))
  await page.goto(`${origin}/index.html`)
  await page.waitForSelector('body[data-ready="true"]')
  return page
}

const texts = (page: Page, selector: string) => page.$$eval(selector, els => els.map(e => e.textContent ?? ''))

async function shoot(page: Page, name: string) {
  mkdirSync(screenshotDir, { recursive: true })
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme })
    for (const viewport of VIEWPORTS) {
      await page.setViewportSize(viewport)
      await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))))
      await page.screenshot({ path: join(screenshotDir, `${name}-${scheme}-${viewport.width}x${viewport.height}.png`) })
    }
  }
  await page.setViewportSize(VIEWPORTS[0])
}

test('tracks, labels and points are drawn, and every shown value stays text', async () => {
  const problems: string[] = []
  const page = await openMap(problems)
  // Bob's pause splits his track in two; Carol's single position is drawn as a line of its own
  expect(await page.locator('.leaflet-overlay-pane path').count()).toBe(4)
  const labels = await texts(page, '.track-label')
  expect(labels.sort()).toEqual([`${HOSTILE_NAME} `, 'Carol 1h ago', 'Erin ¼h ago'].sort())
  expect(await page.locator('.track-label img').count()).toBe(0)
  const bob = page.locator('.track-label', { hasText: 'Bob' })
  expect(await bob.locator('.online').count()).toBe(1) // seen 500 s ago
  const name = bob.locator('.name')
  expect(await name.getAttribute('onmouseover')).toBeNull()
  expect(await name.getAttribute('style')).toBe(`color: ${HOSTILE_COLOUR}`)
  // points: short labels under the pins, markup in a label shown as written
  expect((await texts(page, '.poi-label')).sort()).toEqual(['<b>bold<..', 'Supermar..', '\u00a0\u00a0Pub\u00a0\u00a0'].sort())
  expect(await page.locator('.poi-label b').count()).toBe(0)
  await page.locator('.leaflet-marker-icon[src="images/pin-icon.png"]').first().click()
  await page.waitForSelector('.leaflet-popup-content')
  expect(await page.locator('.leaflet-popup-content').textContent()).toMatch(/^Dave.+\d+\.\d{4}°, \d+\.\d{4}°/)
  await shoot(page, 'maps-app-tracks')
  await page.keyboard.press('Escape')

  // A later position redraws its track at once: Carol is online, her track now in two lines.
  await page.evaluate(p => (window as unknown as { __listener: (u: unknown) => void }).__listener({ payload: p }), position(8, 'Carol', '#0a0', 10, 52.48, 13.37))
  await page.waitForFunction(() => [...document.querySelectorAll('.track-label')].some(l => l.textContent?.startsWith('Carol') && l.querySelector('.online')))
  expect(await page.locator('.leaflet-overlay-pane path').count()).toBe(5)
  expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined()
  expect(problems).toEqual([])
  await page.context().close()
})

test('a right click places a point once a label is given', async () => {
  const problems: string[] = []
  const page = await openMap(problems)
  await page.mouse.click(400, 300, { button: 'right' })
  const input = page.locator('.poi-form input')
  await input.waitFor()
  expect(await input.getAttribute('placeholder')).toBe('Label')
  await page.locator('.poi-form button').click() // empty: asks again
  expect(await input.getAttribute('placeholder')).toBe('Enter label')
  await shoot(page, 'maps-app-new-point')
  await input.fill('  Meet here ')
  await input.press('Enter')
  await page.locator('.poi-form').waitFor({ state: 'detached' })
  const sent = await page.evaluate(() => (window as unknown as { __sent: { payload: Record<string, unknown> }[] }).__sent)
  expect(sent).toHaveLength(1)
  expect(sent[0].payload).toMatchObject({ action: 'pos', independent: true, label: 'Meet here', name: 'Alice', color: '#888' })
  expect(Math.abs((sent[0].payload.lat as number) - 52.5)).toBeLessThan(0.01)
  expect(problems).toEqual([])
  await page.context().close()
})
