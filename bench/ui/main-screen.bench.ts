// The first main screen of an account with 2,000 chats, page load to the visible rows painted
// with their names, against the boot page with the same style sheets and fonts holding a static
// copy of that screen; both pages reloaded in turn, order alternated, 15 pairs.
import { afterAll, beforeAll, test } from 'vitest'
import type { Browser } from 'playwright-core'
import { configured, launchBrowser, MARK, Session } from '../../tests/ui/harness'
import { ChatFixture } from '../../tests/ui/chats-fixture'
import { staticDir, writeStaticPage } from './static-page'
import { median, summary } from './stats'

const RUNS = 15
let browser: Browser
beforeAll(async () => {
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
})

// the time from navigation start until every given row shows its name, drawn in the faces the
// rows' texts are laid out in, two frames on; told by a console mark, so that the driver
// evaluates nothing in a page still starting. The rows are laid out first, which starts the
// loads of the faces their glyphs need, and then every pending load is waited for. (Asking the
// font set to load a text's font would also load faces no glyph of it is drawn with: each face
// of the font list that covers the text, such as the monospace face the default list ends with,
// which the static page starts fetching as it parses and ours only once its rows appear.)
const painted = (ids: number[]) => `
  new MutationObserver((_m, observer) => {
    if (window.__mainShown === undefined && document.querySelector('[data-testid="main-screen"]')) window.__mainShown = performance.now()
    if (!${JSON.stringify(ids)}.every(id => document.querySelector('.chat-list-item[data-chat-id="' + id + '"] .name'))) return
    observer.disconnect()
    for (const t of document.querySelectorAll('.chat-list-item[data-chat-id] .name, .chat-list-item[data-chat-id] .summary')) t.getBoundingClientRect()
    document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => console.debug(${JSON.stringify(MARK)} + performance.now()))))
  }).observe(document, { childList: true, subtree: true })
`

async function reloadToPainted(s: Session, rows?: number[]): Promise<number> {
  await s.page.reload()
  const painted = Number(await s.nextMark())
  const shown = await s.page.evaluate(() => (window as any).__mainShown as number)
  rows?.push(painted - shown)
  return painted
}

test('first main screen with 2,000 chats', async () => {
  const app = await Session.open(browser, { accounts: [[1, configured('alice@example.org')]], selected: 1, directSocket: true })
  ChatFixture.many(2000).install(app.core)
  await app.page.reload()
  await app.page.locator('.chat-list-item[data-chat-id="10"] .name').waitFor()
  // every rendered row loaded, then the rows inside the list's box are the ones to wait for
  await app.page.waitForFunction(() => document.querySelectorAll('.chat-list-item.skeleton').length === 0)
  const { markup, visible } = await app.page.evaluate(() => {
    const box = document.querySelector('.virtual-section')!.getBoundingClientRect()
    const visible = [...document.querySelectorAll<HTMLElement>('.chat-list-item[data-chat-id]')]
      .filter(r => {
        const b = r.getBoundingClientRect()
        return b.bottom > box.top && b.top < box.bottom
      })
      .map(r => Number(r.dataset.chatId))
    return { markup: document.getElementById('root')!.innerHTML, visible }
  })
  writeStaticPage(markup)
  await app.page.addInitScript(painted(visible))
  const bare = await Session.open(browser, { page: 'gallery.html', galleryDir: staticDir, initScript: painted(visible) })
  await bare.nextMark() // its first load's

  const appTimes: number[] = []
  // from the main screen's first markup to the rows painted: what the chat list adds to the boot
  const rowTimes: number[] = []
  const bareTimes: number[] = []
  await reloadToPainted(app)
  await reloadToPainted(bare)
  for (let i = 0; i < RUNS; i++) {
    for (const which of i % 2 ? ['static', 'app'] : ['app', 'static']) {
      if (which === 'app') appTimes.push(await reloadToPainted(app, rowTimes))
      else bareTimes.push(await reloadToPainted(bare))
    }
  }
  await app.page.screenshot({ path: `${staticDir}/main-screen-app.png` })
  await bare.page.screenshot({ path: `${staticDir}/main-screen-static.png` })
  app.expectClean()
  bare.expectClean()
  await app.close()
  await bare.close()
  summary(`load to ${visible.length} painted rows of 2,000 chats vs the static page (target ≤ 1.8 and ≤ 600 ms over)`, appTimes, bareTimes)
  console.log(`  painted median ${(median(appTimes) - median(bareTimes)).toFixed(0)} ms over the static page; rows painted median ${median(rowTimes).toFixed(0)} ms after the main screen's first markup`)
})
