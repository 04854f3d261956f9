// The media gallery of one chat and of all chats, opened from the chat header and the account
// menu against the scripted core with many media messages; each tab kept as PNG in both themes
// and sizes.
import { execFileSync } from 'node:child_process'
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import type { Browser } from 'playwright-core'
import { configured, launchBrowser, Session } from './harness'
import { ChatFixture, type FixtureChat } from './chats-fixture'
import { BLOB_DIR, BOB, CAROL, message, MessageFixture, png, withMessageChat, type Msg } from './messages-fixture'

let browser: Browser
beforeAll(async () => {
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
})

const ffmpeg = (...args: string[]) => execFileSync('ffmpeg', ['-loglevel', 'error', ...args, '-'])
// a second of a moving test picture, and a second of a tone, made by Debian's ffmpeg
const WEBM = ffmpeg('-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=10', '-t', '1', '-c:v', 'libvpx', '-f', 'webm')
const WAV = ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', '-ac', '1', '-f', 'wav')

const IMAGES = 600
const FIRST_IMAGE = 1000
const DAY = 86400
const START = Date.UTC(2026, 0, 5, 12) / 1000

/** Chat 40 with many pictures and some of every other kind; chat 42 with two pictures and nothing else. */
function mediaFixture() {
  const m = new MessageFixture()
  const list: Msg[] = []
  for (let i = 0; i < IMAGES; i++) {
    const name = `picture-${i}.png`
    const rgb: [number, number, number] = [40 + ((i * 37) % 180), 70 + ((i * 53) % 150), 90 + ((i * 29) % 140)]
    list.push(message(FIRST_IMAGE + i, 40, { sender: BOB, viewType: 'Image', file: m.blob(name, png(48, 36, rgb), 'image/png'), fileMime: 'image/png', fileName: name, dimensionsWidth: 48, dimensionsHeight: 36, timestamp: START + Math.floor(i / 2) * DAY }))
  }
  const at = START + 320 * DAY
  for (const [i, kind] of (['Video', 'Video'] as const).entries()) {
    list.push(message(2000 + i, 40, { sender: BOB, viewType: kind, file: m.blob(`clip-${i}.webm`, WEBM, 'video/webm'), fileMime: 'video/webm', fileName: `clip-${i}.webm`, timestamp: at + i }))
  }
  list.push(message(2100, 40, { sender: BOB, viewType: 'Audio', file: m.blob('song.wav', WAV, 'audio/wav'), fileMime: 'audio/wav', fileName: 'song.wav', timestamp: at + 10 }))
  list.push(message(2101, 40, { fromId: 1, viewType: 'Voice', file: m.blob('voice.wav', WAV, 'audio/wav'), fileMime: 'audio/wav', fileName: 'voice.wav', timestamp: at + 11 }))
  list.push(message(2102, 40, { sender: BOB, overrideSenderName: 'Robert', viewType: 'Audio', file: m.blob('talk.wav', WAV, 'audio/wav'), fileMime: 'audio/wav', fileName: 'talk.wav', timestamp: at + 12 }))
  for (const [i, name] of ['Quarterly report.pdf', 'notes.txt', 'budget 2026.ods', 'Report draft.odt', 'photos.zip', 'REPORT final.pdf'].entries()) {
    const type = name.endsWith('.pdf') ? 'application/pdf' : 'application/octet-stream'
    list.push(message(2200 + i, 40, { sender: BOB, viewType: 'File', file: m.blob(name, Buffer.from(name), type), fileMime: type, fileName: name, fileBytes: 1000 * (i + 1) ** 3, timestamp: at + 20 + i }))
  }
  for (const i of [0, 1]) list.push(message(2300 + i, 40, { sender: BOB, viewType: 'Webxdc', file: m.blob(`app-${i}.xdc`, Buffer.from('zip'), 'application/zip'), fileMime: 'application/zip', fileName: `app-${i}.xdc`, timestamp: at + 30 + i }))
  m.chat(40, list)
  m.chat(42, [
    message(3000, 42, { sender: CAROL, viewType: 'Image', file: m.blob('carol-1.png', png(200, 150, [200, 90, 60]), 'image/png'), fileMime: 'image/png', fileName: 'carol-1.png', dimensionsWidth: 200, dimensionsHeight: 150, timestamp: at + 100 }),
    message(3001, 42, { sender: CAROL, viewType: 'Image', file: m.blob('carol-2.png', png(200, 150, [90, 160, 90]), 'image/png'), fileMime: 'image/png', fileName: 'carol-2.png', dimensionsWidth: 200, dimensionsHeight: 150, timestamp: at + 101 }),
  ])
  return m
}

function withGallery(body: (s: Session, messages: MessageFixture) => Promise<void>, open = 40, settings: Record<string, unknown> = {}) {
  const messages = mediaFixture()
  const chats: FixtureChat[] = [
    { id: 40, name: 'Bob', chatType: 'Single' },
    { id: 42, name: 'Carol', chatType: 'Single' },
  ]
  return withMessageChat(browser, chats, messages, s => body(s, messages), { open, settings })
}

const openChatGallery = async (s: Session) => {
  await s.page.getByRole('button', { name: 'Apps & Media' }).click()
  const dialog = s.page.getByTestId('media-view')
  await dialog.waitFor()
  return dialog
}

/** Waits until the tab is loaded and shown. */
async function showTab(s: Session, tab: string) {
  await s.page.getByTestId('gallery-tab-' + tab).click()
  await s.page.locator(`[data-testid="gallery"][data-tab="${tab}"][data-loading="false"]`).waitFor()
}

/** Every picture in view has been drawn. */
const picturesDrawn = (s: Session) =>
  s.page.waitForFunction(() => {
    const grid = document.querySelector('[data-testid="gallery-grid"]')!.getBoundingClientRect()
    const shown = [...document.querySelectorAll<HTMLImageElement>('[data-testid="gallery-image"] img')].filter(i => {
      const r = i.getBoundingClientRect()
      return r.top < grid.bottom && r.bottom > grid.top
    })
    return shown.length > 0 && shown.every(i => i.complete && i.naturalWidth > 0)
  })

/** The message of the first tile whose row reaches into the visible part of the grid. */
const firstVisibleTile = (s: Session) =>
  s.page.evaluate(() => {
    const top = document.querySelector('[data-testid="gallery-grid"]')!.getBoundingClientRect().top
    const tile = [...document.querySelectorAll<HTMLElement>('.gallery-tile')].find(t => t.getBoundingClientRect().bottom > top + 0.5)
    return Number(tile?.dataset.messageId)
  })

const longDate = (seconds: number) => new Date(seconds * 1000).toLocaleDateString('en', { dateStyle: 'long' })
const requestedIds = (s: Session) => new Set(s.core.requests('get_messages').flatMap(r => r.params[1] as number[]))

describe('gallery of one chat', () => {
  test('opens on the apps tab; tabs move by arrow keys; the picture grid loads only what it draws', async () => {
    await withGallery(async (s, messages) => {
      const dialog = await openChatGallery(s)
      expect(await dialog.getByTestId('dialog-header').textContent()).toContain('Apps & Media')
      await dialog.locator('[data-testid="gallery-app"] .name', { hasText: 'Groceries - Checklist' }).first().waitFor()
      expect(await dialog.getByTestId('gallery-app').count()).toBe(2)
      // the header's recently used apps, then the apps tab: once each
      expect(s.core.requests('get_chat_media').map(r => r.params)).toEqual([[1, 40, 'Webxdc', null, null], [1, 40, 'Webxdc', null, null]])
      await s.axe()
      await s.shoot('gallery-tab-apps')
      // one app per row, a tab stop for the tabs
      expect(await dialog.getByTestId('gallery-grid').getAttribute('data-items-per-row')).toBe('2')
      await dialog.getByTestId('gallery-tab-webxdc_apps').focus()
      await s.page.keyboard.press('ArrowRight')
      expect(await s.page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).toBe('gallery-tab-images')
      await s.page.keyboard.press('Enter')
      await s.page.locator('[data-testid="gallery"][data-tab="images"][data-loading="false"]').waitFor()
      expect(s.core.requests('get_chat_media').at(-1).params).toEqual([1, 40, 'Gif', 'Image', null])

      // newest first; square tiles of at least 160 px filling the usable width
      const grid = dialog.getByTestId('gallery-grid')
      await picturesDrawn(s)
      expect(await firstVisibleTile(s)).toBe(FIRST_IMAGE + IMAGES - 1)
      const geometry = await grid.evaluate(g => {
        const row = g.querySelector('.gallery-row')!
        const tiles = [...row.querySelectorAll('.gallery-cell')].map(c => c.getBoundingClientRect())
        return { perRow: Number(g.getAttribute('data-items-per-row')), tiles: tiles.length, width: tiles[0].width, height: tiles[0].height, usable: g.clientWidth }
      })
      expect(geometry.tiles).toBe(geometry.perRow)
      expect(geometry.width).toBeGreaterThanOrEqual(160)
      expect(geometry.width).toBeCloseTo(geometry.height, 1)
      expect(geometry.perRow * geometry.width).toBeCloseTo(geometry.usable, 0)
      expect(Math.floor(geometry.usable / 160)).toBe(geometry.perRow)
      const newest = messages.records.get(FIRST_IMAGE + IMAGES - 1)!
      await expect.poll(() => dialog.getByTestId('gallery-date').textContent()).toBe(longDate(newest.timestamp))
      await s.axe()
      await s.shoot('gallery-tab-images')

      // a window's worth and the extra rows, not the whole chat
      const loaded = requestedIds(s)
      expect(loaded.has(FIRST_IMAGE + IMAGES - 1)).toBe(true)
      expect(loaded.has(FIRST_IMAGE)).toBe(false)
      expect(loaded.size).toBeLessThan(IMAGES)
      // the end of the list loads when it comes into view, and the date follows
      await grid.evaluate(g => g.scrollTo({ top: g.scrollHeight }))
      await dialog.locator(`[data-testid="gallery-image"][data-message-id="${FIRST_IMAGE}"] img`).waitFor()
      await picturesDrawn(s)
      const first = await firstVisibleTile(s)
      expect(first).toBeLessThan(FIRST_IMAGE + 100)
      await expect.poll(() => dialog.getByTestId('gallery-date').textContent()).toBe(longDate(messages.records.get(first)!.timestamp))
      expect(requestedIds(s).has(FIRST_IMAGE)).toBe(true)
    })
  })

  test('a picture opens the viewer, which pages through the same chat; Escape closes one dialog at a time', async () => {
    await withGallery(async s => {
      const dialog = await openChatGallery(s)
      await showTab(s, 'images')
      await picturesDrawn(s)
      const id = FIRST_IMAGE + IMAGES - 2
      await dialog.locator(`[data-testid="gallery-image"][data-message-id="${id}"]`).click()
      const viewer = s.page.getByTestId('fullscreen-media')
      const view = viewer.getByTestId('fullscreen-media-view')
      await expect.poll(() => view.getAttribute('data-message-id')).toBe(String(id))
      await viewer.getByTestId('fullscreen-media-previous').waitFor()
      await viewer.getByTestId('fullscreen-media-next').waitFor()
      expect(s.core.requests('get_chat_media').at(-1).params).toEqual([1, 40, 'Image', 'Gif', null])
      await s.page.keyboard.press('ArrowRight')
      await expect.poll(() => view.getAttribute('data-message-id')).toBe(String(id + 1))
      await expect.poll(() => viewer.getByTestId('fullscreen-media-next').count()).toBe(0)
      await s.page.keyboard.press('ArrowLeft')
      await expect.poll(() => view.getAttribute('data-message-id')).toBe(String(id))
      await s.page.keyboard.press('ArrowLeft')
      await expect.poll(() => view.getAttribute('data-message-id')).toBe(String(id - 1))
      // a press right after another steps on from the message the first asked for
      await s.page.keyboard.press('ArrowRight')
      await s.page.keyboard.press('ArrowRight')
      await expect.poll(() => view.getAttribute('data-message-id')).toBe(String(id + 1))

      await s.page.keyboard.press('Escape')
      await viewer.waitFor({ state: 'detached' })
      expect(await dialog.isVisible()).toBe(true)
      await s.page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })
    })
  })

  test('video, audio and files tabs; the file search highlights and says when nothing matches', async () => {
    await withGallery(async s => {
      const dialog = await openChatGallery(s)
      await showTab(s, 'video')
      expect(s.core.requests('get_chat_media').at(-1).params).toEqual([1, 40, 'Video', null, null])
      await dialog.getByTestId('gallery-video').nth(1).waitFor()
      await dialog.locator('[data-testid="gallery-video"] video').evaluateAll(vs =>
        Promise.all(vs.map(v => ((v as HTMLVideoElement).readyState >= 2 ? null : new Promise(r => v.addEventListener('loadeddata', r, { once: true }))))),
      )
      await s.shoot('gallery-tab-video')

      await showTab(s, 'audio')
      expect(s.core.requests('get_chat_media').at(-1).params).toEqual([1, 40, 'Audio', 'Voice', null])
      const audio = dialog.getByTestId('gallery-audio')
      await audio.nth(2).waitFor()
      expect(await dialog.getByTestId('gallery-grid').getAttribute('data-items-per-row')).toBe('2')
      expect(await audio.locator('.heading .name').allTextContents()).toEqual(['~Robert', 'Me', 'Bob'])
      // arrow keys move between tiles, not while the player has the focus
      await audio.nth(0).focus()
      await s.page.keyboard.press('ArrowRight')
      expect(await audio.nth(1).evaluate(t => t === document.activeElement)).toBe(true)
      await s.axe()
      await s.shoot('gallery-tab-audio')

      await showTab(s, 'files')
      expect(s.core.requests('get_chat_media').at(-1).params).toEqual([1, 40, 'File', null, null])
      // the files tab loads all its records at once, for the search
      expect(s.core.requests('get_messages').at(-1).params[1]).toHaveLength(6)
      const names = () => dialog.locator('[data-testid="gallery-file"] .name').allTextContents()
      await expect.poll(names).toEqual(['REPORT final.pdf', 'photos.zip', 'Report draft.odt', 'budget 2026.ods', 'notes.txt', 'Quarterly report.pdf'])
      expect(await dialog.locator('[data-testid="gallery-file"] .file-icon').allTextContents()).toEqual(['pdf', 'zip', 'odt', 'ods', 'txt', 'pdf'])
      await s.axe()
      await s.shoot('gallery-tab-files')
      const search = dialog.getByTestId('gallery-search')
      expect(await search.getAttribute('placeholder')).toBe('Search files')
      await search.fill('report')
      await expect.poll(names).toEqual(['REPORT final.pdf', 'Report draft.odt', 'Quarterly report.pdf'])
      expect(await dialog.locator('[data-testid="gallery-file"] mark').allTextContents()).toEqual(['REPORT', 'Report', 'report'])
      await s.shoot('gallery-files-search')
      await search.fill('minutes')
      await expect.poll(() => dialog.getByTestId('gallery-no-result').textContent()).toBe('No results found for "minutes"')
      await s.shoot('gallery-files-no-result')
    })
  })

  test('a file of a long name, a path for a name or a long extension keeps its row: badge, name, size and date side by side', async () => {
    const m = new MessageFixture()
    const html = m.blob('h.html', Buffer.from('<p>'), 'text/html')
    const file = (id: number, fileName: string, fileBytes: number) => message(id, 40, { sender: BOB, viewType: 'File', file: html, fileMime: 'text/html', fileName, fileBytes, timestamp: START + id })
    m.chat(40, [file(4000, 'y'.repeat(251) + '.txt', 2 ** 53), file(4001, '../../../' + 'z'.repeat(240), 10), file(4002, 'notes.' + 'W'.repeat(300), 0), file(4003, '', 1e20)])
    await withMessageChat(browser, [{ id: 40, name: 'Bob', chatType: 'Single' }], m, async s => {
      const dialog = await openChatGallery(s)
      await showTab(s, 'files')
      await dialog.locator('[data-testid="gallery-file"]').nth(3).waitFor()
      const misplaced = await dialog.locator('[data-testid="gallery-file"]').evaluateAll(rows =>
        rows.flatMap(row => {
          const box = row.getBoundingClientRect()
          const parts = [...row.children].map(c => ({ c: c as HTMLElement, r: c.getBoundingClientRect() }))
          return parts.flatMap(({ c, r }, i) => {
            const next = parts[i + 1]
            // what does not fit is cut, not spilt over its neighbours
            const spills = c.scrollWidth > c.clientWidth + 1 && getComputedStyle(c).overflowX === 'visible'
            const outside = r.left < box.left || r.right > box.right || spills
            return outside || (next && r.right > next.r.left) ? [`${row.getAttribute('data-message-id')} ${c.className}`] : []
          })
        }),
      )
      expect(misplaced).toEqual([])
      await s.shoot('gallery-files-hostile')
    })
  })

  test('a chat without apps opens on the apps tab with its hint; an outside click closes the gallery', async () => {
    await withGallery(async s => {
      const dialog = await openChatGallery(s)
      await dialog.getByText('Apps of this chat will show up here.').waitFor()
      expect(await dialog.getByTestId('gallery-tab-webxdc_apps').getAttribute('aria-selected')).toBe('true')
      await s.shoot('gallery-empty-apps')
      await showTab(s, 'video')
      await dialog.getByText('Videos of this chat will show up here.').waitFor()
      await s.page.mouse.click(5, 5)
      await dialog.waitFor({ state: 'detached' })
    }, 42)
  })

  test('the tile menu; a message deleted from this chat leaves the grid, one of another chat does not', async () => {
    await withGallery(async s => {
      const dialog = await openChatGallery(s)
      await showTab(s, 'images')
      await picturesDrawn(s)
      const newest = FIRST_IMAGE + IMAGES - 1
      await dialog.locator(`[data-testid="gallery-image"][data-message-id="${newest}"]`).click({ button: 'right' })
      const menu = s.page.getByRole('menu')
      await menu.getByRole('menuitem', { name: 'Info' }).waitFor()
      expect(await menu.getByRole('menuitem').allTextContents()).toEqual(['Export attachment', 'Copy image', 'Show in Chat', 'Info', 'Delete'])
      await s.shoot('gallery-tile-menu')
      // Escape closes the menu alone
      await s.page.keyboard.press('Escape')
      await menu.waitFor({ state: 'detached' })
      expect(await dialog.isVisible()).toBe(true)
      await dialog.locator(`[data-testid="gallery-image"][data-message-id="${newest}"]`).click({ button: 'right' })
      await menu.getByRole('menuitem', { name: 'Delete' }).click()
      const confirm = s.page.getByTestId('confirm-delete-message-dialog')
      await confirm.waitFor()
      expect(s.core.requests('get_full_chat_by_id').at(-1).params).toEqual([1, 40])
      await s.page.keyboard.press('Escape')
      await confirm.waitFor({ state: 'detached' })
      expect(await dialog.isVisible()).toBe(true)

      s.core.pushEvent(1, { kind: 'MsgDeleted', chatId: 42, msgId: newest })
      s.core.pushEvent(1, { kind: 'MsgDeleted', chatId: 40, msgId: newest - 1 })
      await dialog.locator(`[data-testid="gallery-image"][data-message-id="${newest - 1}"]`).waitFor({ state: 'detached' })
      expect(await dialog.locator(`[data-testid="gallery-image"][data-message-id="${newest}"]`).count()).toBe(1)
      expect(await firstVisibleTile(s)).toBe(newest)

      // the gallery goes, the message is shown and focused in its chat
      await dialog.locator(`[data-testid="gallery-image"][data-message-id="${newest - 2}"]`).click({ button: 'right' })
      await s.page.getByRole('menuitem', { name: 'Show in Chat' }).click()
      await dialog.waitFor({ state: 'detached' })
      await expect.poll(() => s.page.locator(`[id="${newest - 2}"] [data-testid="message"]`).evaluate(el => el.closest('li')!.contains(document.activeElement))).toBe(true)
    })
  })
  test.each([
    [false, 'cover'],
    [true, 'contain'],
  ])('with pictures kept in their proportions %s, tiles %s them', async (keep, fit) => {
    await withGallery(
      async s => {
        await openChatGallery(s)
        await showTab(s, 'images')
        await picturesDrawn(s)
        expect(await s.page.locator('[data-testid="gallery-image"] img').first().evaluate(i => getComputedStyle(i).objectFit)).toBe(fit)
      },
      40,
      { galleryImageKeepAspectRatio: keep },
    )
  })

  test('a record that failed to load offers only its deletion; a picture whose file is gone opens in the system', async () => {
    await withGallery(async (s, messages) => {
      // a picture without its file, and an id the core has no record for
      messages.records.set(4000, message(4000, 40, { sender: BOB, viewType: 'Image', file: BLOB_DIR + 'gone.png', fileMime: 'image/png', fileName: 'gone.png', timestamp: START + 400 * DAY }))
      const media = s.core.handlers.get('get_chat_media')!
      s.core.handlers.set('get_chat_media', (params, core) => [...(media(params, core) as number[]), 9999])
      s.core.handlers.set('delete_messages', () => null)
      s.expected.push('404')
      const dialog = await openChatGallery(s)
      await showTab(s, 'images')

      const failed = dialog.getByTestId('gallery-tile-failed')
      await failed.waitFor()
      expect(await failed.getAttribute('data-message-id')).toBe('9999')
      expect(await failed.textContent()).toBe('The attachment could not be loaded')
      await failed.click({ button: 'right' })
      expect(await s.page.getByRole('menu').getByRole('menuitem').allTextContents()).toEqual(['Delete'])
      await s.page.getByRole('menuitem', { name: 'Delete' }).click()
      const confirm = s.page.getByTestId('confirm-dialog')
      expect(await confirm.getByText('Delete this message?').count()).toBe(1)
      await confirm.getByRole('button', { name: 'Delete' }).click()
      await expect.poll(() => s.core.requests('delete_messages').map(r => r.params)).toEqual([[1, [9999]]])

      const gone = dialog.locator('[data-testid="gallery-image"][data-message-id="4000"]')
      await gone.locator('.broken-text', { hasText: 'The attachment could not be loaded' }).waitFor()
      await gone.click()
      await s.page.getByTestId('confirm-dialog').getByText('gone.png', { exact: false }).waitFor()
      expect(await s.page.getByTestId('fullscreen-media').count()).toBe(0)
    })
  })
})

describe('gallery of all chats', () => {
  test('opens from the account menu; pictures of every chat, paged across chats; deletions of any chat leave it', async () => {
    await withGallery(async s => {
      await s.page.getByTestId('account-item-1').click({ button: 'right' })
      await s.page.getByTestId('account-menu-all-media').click()
      const dialog = s.page.getByTestId('media-view')
      await dialog.waitFor()
      expect(await dialog.getByTestId('dialog-header').textContent()).toContain('All Apps & Media')
      await dialog.getByTestId('gallery-app').nth(1).waitFor()
      // those of all chats; the open chat's header asks for its own apps
      expect(s.core.requests('get_chat_media').filter(r => r.params[1] === null).map(r => r.params)).toEqual([[1, null, 'Webxdc', null, null]])
      await showTab(s, 'images')
      expect(s.core.requests('get_chat_media').at(-1).params).toEqual([1, null, 'Gif', 'Image', null])
      await picturesDrawn(s)
      expect(await firstVisibleTile(s)).toBe(3001)
      await s.shoot('gallery-all-chats-images')

      await dialog.locator('[data-testid="gallery-image"][data-message-id="3001"]').click()
      const viewer = s.page.getByTestId('fullscreen-media')
      await expect.poll(() => viewer.getByTestId('fullscreen-media-view').getAttribute('data-message-id')).toBe('3001')
      expect(s.core.requests('get_chat_media').at(-1).params).toEqual([1, null, 'Image', 'Gif', null])
      await s.page.keyboard.press('ArrowLeft')
      await expect.poll(() => viewer.getByTestId('fullscreen-media-view').getAttribute('data-message-id')).toBe('3000')
      await s.page.keyboard.press('Escape')
      await viewer.waitFor({ state: 'detached' })

      s.core.pushEvent(1, { kind: 'MsgDeleted', chatId: 42, msgId: 3001 })
      await dialog.locator('[data-testid="gallery-image"][data-message-id="3001"]').waitFor({ state: 'detached' })
      expect(await firstVisibleTile(s)).toBe(3000)

      await showTab(s, 'files')
      await dialog.getByTestId('gallery-search').fill('nothing like this')
      await dialog.getByTestId('gallery-no-result').waitFor()
      await showTab(s, 'video')
      expect(await dialog.getByTestId('gallery-video').count()).toBe(2)
    })
  })

  test('from the menu of another account: that account is selected first, then its gallery opens', async () => {
    const session = await Session.open(browser, { accounts: [[1, configured('alice@example.org')], [2, configured('bob@example.net')]], selected: 1 })
    try {
      new ChatFixture([{ id: 40, name: 'Bob', chatType: 'Single' }]).install(session.core)
      await mediaFixture().install(session.core).serveBlobs(session.page)
      // a slow switch: the gallery must still belong to the account it was asked for
      const info = session.core.handlers.get('get_account_info') ?? ((params: any[], core: any) => core.info(params[0]))
      session.core.handlers.set('get_account_info', async (params, core) => {
        if (params[0] === 2) await new Promise(r => setTimeout(r, 300))
        return info(params, core)
      })
      await session.page.reload()
      await session.page.getByTestId('account-item-2').click({ button: 'right' })
      await session.page.getByTestId('account-menu-all-media').click()
      const dialog = session.page.getByTestId('media-view')
      await dialog.getByTestId('gallery-app').nth(1).waitFor()
      expect(await session.page.getByTestId('account-item-2').getAttribute('aria-selected')).toBe('true')
      expect(session.core.requests('get_chat_media').map(r => r.params)).toEqual([[2, null, 'Webxdc', null, null]])
      session.expectClean()
    } finally {
      await session.close()
    }
  })

  test('all chats without files show their hint', async () => {
    await withGallery(async s => {
      s.core.handlers.set('get_chat_media', () => [])
      await s.page.getByTestId('account-item-1').click({ button: 'right' })
      await s.page.getByTestId('account-menu-all-media').click()
      const dialog = s.page.getByTestId('media-view')
      await dialog.getByText('Apps you receive or send in any chat will show up here.').waitFor()
      await showTab(s, 'files')
      await dialog.getByText('Files you receive or send in any chat will show up here.').waitFor()
      await s.shoot('gallery-all-chats-empty-files')
    })
  })
})
