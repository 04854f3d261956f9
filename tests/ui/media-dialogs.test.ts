// The media viewer and the chat pickers built on the chat list, opened from their real entries
// against the scripted core; each kept as PNG in both themes and sizes.
import { execFileSync } from 'node:child_process'
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import type { Browser } from 'playwright-core'
import { configured, launchBrowser, Session, type SessionOptions } from './harness'
import { ChatFixture, type FixtureChat } from './chats-fixture'
import { BLOB_DIR, BOB, message, MessageFixture, png } from './messages-fixture'

let browser: Browser
beforeAll(async () => {
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
})

const accounts = (): SessionOptions['accounts'] => [[1, configured('alice@example.org')]]

async function withChat(chats: FixtureChat[], messages: MessageFixture, body: (s: Session, chats: ChatFixture) => Promise<void>, open = chats[0].id) {
  const session = await Session.open(browser, { accounts: accounts(), selected: 1 })
  const fixture = new ChatFixture(chats).install(session.core)
  messages.install(session.core)
  await messages.serveBlobs(session.page)
  await session.page.reload()
  try {
    await session.page.getByTestId('main-screen').waitFor()
    await session.page.locator(`.chat-list-item[data-chat-id="${open}"]`).click()
    await session.page.locator('#message-list[data-loaded="true"]').waitFor()
    await body(session, fixture)
    session.expectClean()
  } finally {
    await session.close()
  }
}

// a green square as GIF, made by Debian's ffmpeg
const GIF = execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'color=c=0x2e7d32:s=120x120', '-frames:v', '1', '-f', 'gif', '-'])

/** A chat of two pictures around a GIF, with a text in between. */
function mediaChat() {
  const m = new MessageFixture()
  const picture = (id: number, name: string, rgb: [number, number, number]) =>
    message(id, 40, { sender: BOB, viewType: 'Image', file: m.blob(name, png(400, 300, rgb), 'image/png'), fileMime: 'image/png', fileName: name, dimensionsWidth: 400, dimensionsHeight: 300 })
  m.chat(40, [
    picture(701, 'first.png', [70, 130, 180]),
    message(702, 40, { sender: BOB, text: 'and a moving one' }),
    message(703, 40, { sender: BOB, viewType: 'Gif', file: m.blob('moving.gif', GIF, 'image/gif'), fileMime: 'image/gif', fileName: 'moving.gif', dimensionsWidth: 120, dimensionsHeight: 120 }),
    picture(704, 'last.png', [200, 90, 60]),
  ])
  return m
}

/** The scale of the zoom container around the shown picture. */
const scale = (s: Session) =>
  s.page.evaluate(() => {
    const t = (document.querySelector('[data-testid="fullscreen-media"] .zoomable-image-content') as HTMLElement | null)?.style.transform ?? ''
    return Number(/scale\(([\d.]+)\)/.exec(t)?.[1] ?? NaN)
  })

describe('media viewer', () => {
  test('pages pictures and GIFs together by buttons and keys, zoom starting afresh on each', async () => {
    const messages = mediaChat()
    await withChat([{ id: 40, name: 'Bob', chatType: 'Single' }], messages, async s => {
      s.core.handlers.set('get_chat_media', ([, chatId, first, second]) => {
        const types = [first, second].filter(Boolean)
        return [...messages.records.values()].filter(r => r.chatId === chatId && types.includes(r.viewType)).map(r => r.id)
      })
      await s.page.locator('[id="701"] [data-testid="attachment-image"]').click()
      const viewer = s.page.getByTestId('fullscreen-media')
      const view = viewer.getByTestId('fullscreen-media-view')
      await view.locator('img').evaluate(i => (i as HTMLImageElement).decode())
      expect(s.core.requests('get_chat_media').map(r => r.params)).toEqual([[1, 40, 'Image', 'Gif', null]])
      // the first has nothing before it
      await viewer.getByTestId('fullscreen-media-next').waitFor()
      expect(await viewer.getByTestId('fullscreen-media-previous').count()).toBe(0)
      expect(await scale(s)).toBe(1)
      await s.page.keyboard.press('Tab')
      expect(await viewer.evaluate(d => d.contains(document.activeElement))).toBe(true)
      await s.axe()
      await s.shoot('dialog-media-viewer-image')

      // a double click zooms; the next message starts at scale 1 again
      await view.dblclick()
      await expect.poll(() => scale(s)).toBeGreaterThan(1)
      await viewer.getByTestId('fullscreen-media-next').click()
      await expect.poll(() => view.getAttribute('data-message-id')).toBe('703')
      expect(await scale(s)).toBe(1)
      // a small GIF at twice its stored height, between both neighbours
      expect(await view.locator('img').getAttribute('height')).toBe('240')
      await viewer.getByTestId('fullscreen-media-previous').waitFor()
      await s.shoot('dialog-media-viewer-gif')

      await s.page.keyboard.press('ArrowRight')
      await expect.poll(() => view.getAttribute('data-message-id')).toBe('704')
      await expect.poll(() => viewer.getByTestId('fullscreen-media-next').count()).toBe(0)
      await s.page.keyboard.press('ArrowLeft')
      await expect.poll(() => view.getAttribute('data-message-id')).toBe('703')
      await s.page.keyboard.press('ArrowLeft')
      await expect.poll(() => view.getAttribute('data-message-id')).toBe('701')
      expect(s.core.requests('get_message').map(r => r.params[1])).toEqual(expect.arrayContaining([703, 704, 701]))

      // a click on the window's empty part is inside the viewer: it stays
      await s.page.mouse.click(20, 300)
      expect(await viewer.isVisible()).toBe(true)
      await viewer.getByTestId('fullscreen-media-save').click()
      await expect.poll(() => s.host.called('download_file').map(c => c.args)).toEqual([{ pathToSource: BLOB_DIR + 'first.png', filename: 'first.png' }])
      await s.page.keyboard.press('Escape')
      await viewer.waitFor({ state: 'detached' })
    })
  })

  test('the picture menu: Escape closes only the menu; show in chat closes the viewer', async () => {
    const messages = mediaChat()
    await withChat([{ id: 40, name: 'Bob', chatType: 'Single' }], messages, async s => {
      s.core.handlers.set('get_chat_media', () => [701, 703, 704])
      await s.page.locator('[id="704"] [data-testid="attachment-image"]').click()
      const viewer = s.page.getByTestId('fullscreen-media')
      const image = viewer.getByTestId('fullscreen-media-image')
      await image.evaluate(i => (i as HTMLImageElement).decode())
      await image.click({ button: 'right', force: true })
      const menu = s.page.getByRole('menu')
      await menu.getByRole('menuitem', { name: 'Show in Chat' }).waitFor()
      expect(await menu.getByRole('menuitem').allTextContents()).toEqual(['Copy image', 'Export attachment', 'Show in Chat'])
      await s.shoot('dialog-media-viewer-menu')
      await s.page.keyboard.press('Escape')
      await menu.waitFor({ state: 'detached' })
      expect(await viewer.isVisible()).toBe(true)
      await image.click({ button: 'right', force: true })
      await s.page.getByRole('menuitem', { name: 'Show in Chat' }).click()
      await viewer.waitFor({ state: 'detached' })
      await expect.poll(() => s.page.locator('[id="704"] [data-testid="message"]').evaluate(el => el.closest('li')!.contains(document.activeElement))).toBe(true)
    })
  })
})
