// Typing into the composer of an open 10,000-message chat: each key's keydown time stamp to the
// end of the frame that shows its character, 200 characters a run, against a bare textarea with
// the composer's font and size on the boot page's style sheets; order alternated, 15 pairs of
// runs, each run's 95th percentile compared. Then the renders per keystroke of the lists.
import { afterAll, beforeAll, expect, test } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { configured, launchBrowser, Session } from '../../tests/ui/harness'
import { ChatFixture } from '../../tests/ui/chats-fixture'
import { MessageFixture } from '../../tests/ui/messages-fixture'
import { RENDER_COUNTER, startCounting, stopCounting } from '../../tests/ui/render-count'
import { staticDir, writeStaticPage } from './static-page'
import { median, percentile, summary } from './stats'

const RUNS = 15
const TEXT = 'the quick brown fox jumps over the lazy dog, then types on. '.repeat(4).slice(0, 200)
let browser: Browser
beforeAll(async () => {
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
})

// per input: the time from its keydown to after the next frame's rendering
const LATENCY = () => {
  const w = window as any
  w.__lat = []
  w.__waiter = null
  let down = 0
  window.addEventListener('keydown', e => (down = e.timeStamp), true)
  window.addEventListener('input', () => {
    const from = down
    requestAnimationFrame(() => {
      const channel = new MessageChannel()
      channel.port1.onmessage = () => {
        w.__lat.push(performance.now() - from)
        if (w.__waiter && w.__lat.length >= w.__waiter.n) w.__waiter.resolve()
      }
      channel.port2.postMessage(0)
    })
  })
}

async function typeRun(page: Page, target: string): Promise<number[]> {
  await page.evaluate(() => ((window as any).__lat = []))
  for (let i = 0; i < TEXT.length; i++) {
    await page.keyboard.type(TEXT[i])
    await page.evaluate(
      n =>
        new Promise<void>(resolve => {
          const w = window as any
          if (w.__lat.length >= n) return resolve()
          w.__waiter = { n, resolve }
        }),
      i + 1,
    )
  }
  const lat = await page.evaluate(() => (window as any).__lat as number[])
  // cleared for the next run; the clearing's own frames are not counted
  await page.keyboard.press('Control+A')
  await page.keyboard.press('Backspace')
  await expect.poll(() => page.locator(target).inputValue()).toBe('')
  await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))))
  return lat
}

async function openLongChat(initScript?: string): Promise<Session> {
  const s = await Session.open(browser, { accounts: [[1, configured('alice@example.org')]], selected: 1, initScript })
  ChatFixture.many(20).install(s.core)
  new MessageFixture().long(10, 10_000).install(s.core)
  await s.page.reload()
  await s.page.locator('.chat-list-item[data-chat-id="10"]').click()
  await s.page.locator('[id="109999"]').waitFor()
  await expect.poll(() => s.page.evaluate(() => document.activeElement?.id)).toBe('composer-textarea')
  await s.page.waitForFunction(() => {
    const scheduler = avelinHarness.services.messageListStore!.scheduler
    return !scheduler.isLocked('scroll') && !scheduler.isLocked('queue')
  })
  return s
}

test('typing 200 characters into the composer of a 10,000-message chat', async () => {
  const app = await openLongChat()
  await app.page.evaluate(LATENCY)
  // the bare textarea gets the composer's font, box and colours
  const look = await app.page.evaluate(() => {
    const cs = getComputedStyle(document.getElementById('composer-textarea')!)
    const keep = ['font-family', 'font-size', 'font-weight', 'line-height', 'letter-spacing', 'width', 'height', 'padding', 'border', 'color', 'background-color']
    return keep.map(p => `${p}: ${cs.getPropertyValue(p).replaceAll('"', "'")}`).join('; ')
  })
  writeStaticPage(`<textarea id="bare" aria-label="bare" style="${look}; resize: none"></textarea>`)
  const bare = await Session.open(browser, { page: 'gallery.html', galleryDir: staticDir })
  await bare.page.locator('#bare').click()
  await bare.page.evaluate(LATENCY)

  const appP95: number[] = []
  const bareP95: number[] = []
  const appAll: number[] = []
  const bareAll: number[] = []
  for (let i = 0; i < RUNS; i++) {
    for (const which of i % 2 ? ['bare', 'app'] : ['app', 'bare']) {
      if (which === 'app') {
        const lat = await typeRun(app.page, '#composer-textarea')
        appP95.push(percentile(lat, 95))
        appAll.push(...lat)
      } else {
        const lat = await typeRun(bare.page, '#bare')
        bareP95.push(percentile(lat, 95))
        bareAll.push(...lat)
      }
    }
  }
  app.expectClean()
  bare.expectClean()
  await app.close()
  await bare.close()
  summary('keydown to the frame showing it, 95th percentile of 200 characters, vs a bare textarea (target ≤ 1.3 and ≤ 8 ms over)', appP95, bareP95)
  console.log(
    `  95th percentile ${(median(appP95) - median(bareP95)).toFixed(1)} ms over the bare textarea (medians of the runs);` +
      ` all keys: median ${median(appAll).toFixed(1)} vs ${median(bareAll).toFixed(1)} ms`,
  )
})

test('renders per keystroke', async () => {
  const s = await openLongChat(RENDER_COUNTER)
  await startCounting(s.page)
  await s.page.keyboard.type(TEXT)
  await expect.poll(() => s.page.locator('#composer-textarea').inputValue()).toBe(TEXT)
  const counts = await stopCounting(s.page)
  s.expectClean()
  await s.close()
  const per = (name: string) => ((counts[name] ?? 0) / TEXT.length).toFixed(2)
  console.log(
    `renders per keystroke over ${TEXT.length} characters (target 0 for both lists): chat list ${per('ChatList')}, message list ${per('MessageList')}` +
      ` (its view ${per('MessageListView')}, messages ${per('Message')}); composer ${per('Composer')}`,
  )
})
