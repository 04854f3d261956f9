// The media viewer and the chat pickers built on the chat list, opened from their real entries
// against the scripted core; each kept as PNG in both themes and sizes.
import { execFileSync } from 'node:child_process'
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import type { Browser } from 'playwright-core'
import { launchBrowser, type Session } from './harness'
import type { ChatFixture, FixtureChat } from './chats-fixture'
import { BLOB_DIR, BOB, message, MessageFixture, png, withMessageChat } from './messages-fixture'

let browser: Browser
beforeAll(async () => {
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
})

const withChat = (chats: FixtureChat[], messages: MessageFixture, body: (s: Session, chats: ChatFixture) => Promise<void>, open = chats[0].id) =>
  withMessageChat(browser, chats, messages, body, { open })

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
      await s.page.locator('[id="701"] [data-testid="attachment-image"]').click()
      const viewer = s.page.getByTestId('fullscreen-media')
      const view = viewer.getByTestId('fullscreen-media-view')
      await view.locator('img').evaluate(i => (i as HTMLImageElement).decode())
      // the viewer's own question, beside the header's for its recently used apps
      expect(s.core.requests('get_chat_media').map(r => r.params).filter(p => p[2] !== 'Webxdc')).toEqual([[1, 40, 'Image', 'Gif', null]])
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
      // a picture arriving meanwhile becomes the next one
      messages.append(40, message(705, 40, { sender: BOB, viewType: 'Image', file: messages.blob('later.png', png(300, 300, [90, 160, 90]), 'image/png'), fileMime: 'image/png', fileName: 'later.png', dimensionsWidth: 300, dimensionsHeight: 300 }))
      s.core.pushEvent(1, { kind: 'IncomingMsgBunch' })
      await viewer.getByTestId('fullscreen-media-next').waitFor()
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
      await s.page.locator('[id="704"] [data-testid="attachment-image"]').click()
      const viewer = s.page.getByTestId('fullscreen-media')
      const image = viewer.getByTestId('fullscreen-media-image')
      await image.evaluate(i => (i as HTMLImageElement).decode())
      await image.click({ button: 'right', force: true })
      const menu = s.page.getByRole('menu')
      await menu.getByRole('menuitem', { name: 'Show in Chat' }).waitFor()
      expect(await menu.getByRole('menuitem').allTextContents()).toEqual(['Copy image', 'Export attachment', 'Show in Chat'])
      await s.shoot('dialog-media-viewer-menu')
      // the arrows stay in the menu
      await s.page.keyboard.press('ArrowLeft')
      await s.page.keyboard.press('Escape')
      await menu.waitFor({ state: 'detached' })
      expect(s.core.requests('get_message')).toEqual([])
      expect(await viewer.getByTestId('fullscreen-media-view').getAttribute('data-message-id')).toBe('704')
      expect(await viewer.isVisible()).toBe(true)
      await image.click({ button: 'right', force: true })
      await s.page.getByRole('menuitem', { name: 'Show in Chat' }).click()
      await viewer.waitFor({ state: 'detached' })
      await expect.poll(() => s.page.locator('[id="704"] [data-testid="message"]').evaluate(el => el.closest('li')!.contains(document.activeElement))).toBe(true)
    })
  })
})

const PEOPLE: FixtureChat[] = [
  { id: 40, name: 'Bob', chatType: 'Single' },
  { id: 42, name: 'Carol', chatType: 'Single' },
]

/** The main screen on chat 40, with the chats' drafts kept by the fixture. */
async function withMain(body: (s: Session, chats: ChatFixture) => Promise<void>, drafts: Record<number, string> = {}) {
  const messages = new MessageFixture().chat(40, []).chat(42, [])
  await withChat(PEOPLE, messages, async (s, chats) => {
    for (const [id, text] of Object.entries(drafts)) chats.drafts.set(Number(id), { text, file: null, fileName: null, quote: null, viewType: 'Text' })
    await body(s, chats)
  })
}

const composerText = (s: Session) => s.page.locator('#composer-textarea').inputValue()
const focusInside = (s: Session, testId: string) => s.page.evaluate(id => document.querySelector(`[data-testid="${id}"]`)!.contains(document.activeElement), testId)

describe('mailto links', () => {
  const LINK = 'mailto:?body=see%20you%20at%20noon'
  test.each([
    ['an empty draft takes the text', false, 'yes'],
    ['a draft with text is replaced on yes', true, 'yes'],
    ['a draft with text stays on no', true, 'no'],
  ])('%s', async (_, hasDraft, answer) => {
    await withMain(
      async (s, chats) => {
        s.core.qr[LINK] = { kind: 'text', text: LINK }
        // Escape and an outside click close the picker
        for (const close of [() => s.page.keyboard.press('Escape'), () => s.page.mouse.click(5, 5)]) {
          s.host.sendEvent({ event: 'deepLinkOpened', data: LINK })
          await s.page.getByTestId('mailto-dialog').locator('.chat-list-item[data-chat-id="42"] .name').waitFor()
          await close()
          await s.page.getByTestId('mailto-dialog').waitFor({ state: 'detached' })
        }
        s.host.sendEvent({ event: 'deepLinkOpened', data: LINK })
        const picker = s.page.getByTestId('mailto-dialog')
        await picker.locator('.chat-list-item[data-chat-id="42"] .name').waitFor()
        expect(await picker.getByTestId('dialog-header').textContent()).toContain('Select a chat for the message')
        await s.page.keyboard.press('Tab')
        expect(await focusInside(s, 'mailto-dialog')).toBe(true)
        if (!hasDraft && answer === 'yes') {
          await s.axe()
          await s.shoot('dialog-mailto')
        }
        await picker.locator('.chat-list-item[data-chat-id="42"]').click()
        await picker.waitFor({ state: 'detached' })
        await s.page.locator('.chat-list-item[data-chat-id="42"][aria-selected="true"]').waitFor()
        if (hasDraft) {
          const confirm = s.page.getByTestId('confirm-dialog')
          await confirm.getByText('The chat Carol already has a draft. Replace it?').waitFor()
          if (answer === 'yes') await s.shoot('dialog-mailto-replace-draft')
          await confirm.getByRole('button', { name: answer === 'yes' ? 'Replace draft' : 'Cancel' }).click()
        }
        const expected = answer === 'yes' ? 'see you at noon' : 'my old words'
        await expect.poll(() => composerText(s)).toBe(expected)
        if (answer === 'yes') await expect.poll(() => chats.drafts.get(42)?.text).toBe('see you at noon')
        else expect(s.core.requests('misc_set_draft').filter(r => r.params[1] === 42)).toEqual([])
      },
      hasDraft ? { 42: 'my old words' } : {},
    )
  })

  // Carol is contact 22 with chat 42 when known; an unknown address is asked about first
  test.each([
    ['an address with a chat opens it without asking', { contact: true, chat: true }, null, [], []],
    ['a known contact without a chat asks; ok opens a new chat', { contact: true, chat: false }, 'OK', [], [[1, 22]]],
    ['an unknown address asks; ok creates the contact and the chat', { contact: false, chat: false }, 'OK', [[1, 'carol@example.org', null]], [[1, 22]]],
    ['an unknown address asks; cancel creates nothing', { contact: false, chat: false }, 'Cancel', [], []],
  ])('%s', async (_, known, answer, contactsMade, chatsMade) => {
    await withMain(async (s, chats) => {
      s.core.handlers.set('lookup_contact_id_by_addr', ([, addr]) => (known.contact && addr === 'carol@example.org' ? 22 : null))
      s.core.handlers.set('get_chat_id_by_contact_id', ([, id]) => (known.chat && id === 22 ? 42 : null))
      s.core.handlers.set('create_contact', () => 22)
      s.core.handlers.set('create_chat_by_contact_id', () => 42)
      const link = 'mailto:carol@example.org?body=hello%20Carol'
      s.core.qr[link] = { kind: 'addr', contact_id: 22, draft: null }
      s.host.sendEvent({ event: 'deepLinkOpened', data: link })
      const question = s.page.getByTestId('start-chat-confirm')
      if (answer) {
        await question.getByText('Chat with carol@example.org?').waitFor()
        await question.getByRole('button', { name: answer }).click()
        await question.waitFor({ state: 'detached' })
      }
      if (answer !== 'Cancel') {
        await s.page.locator('.chat-list-item[data-chat-id="42"][aria-selected="true"]').waitFor()
        await expect.poll(() => composerText(s)).toBe('hello Carol')
        await expect.poll(() => chats.drafts.get(42)?.text).toBe('hello Carol')
      } else {
        expect(chats.drafts.get(42)).toBeUndefined()
        expect(await s.page.locator('.chat-list-item[data-chat-id="40"][aria-selected="true"]').count()).toBe(1)
      }
      expect(await question.count()).toBe(0)
      expect(s.core.requests('create_contact').map(r => r.params)).toEqual(contactsMade)
      expect(s.core.requests('create_chat_by_contact_id').map(r => r.params)).toEqual(chatsMade)
      expect(await s.page.getByTestId('mailto-dialog').count()).toBe(0)
    })
  })
})

describe('sending from an app or the log', () => {
  const FILE = { fileName: 'notes.txt', fileContent: Buffer.from('three notes').toString('base64') }

  test('a file goes into the chosen chat through a temporary file, removed once used', async () => {
    await withMain(async (s, chats) => {
      s.host.sendEvent({ event: 'sendToChat', data: { options: { text: 'from the app', file: FILE }, account: null } })
      const picker = s.page.getByTestId('webxdc-save-to-chat-dialog')
      await picker.locator('.chat-list-item[data-chat-id="42"] .name').waitFor()
      expect(await picker.getByTestId('dialog-header').textContent()).toContain('Send notes.txt to…')
      await s.page.keyboard.press('Tab')
      expect(await focusInside(s, 'webxdc-save-to-chat-dialog')).toBe(true)
      await s.axe()
      await s.shoot('dialog-send-to-chat-file')
      await picker.locator('.chat-list-item[data-chat-id="42"]').click()
      await picker.waitFor({ state: 'detached' })
      await expect.poll(() => chats.drafts.get(42)).toEqual({ text: 'from the app', file: '/tmp/avelin-test/notes.txt', fileName: 'notes.txt', quote: null, viewType: 'File' })
      expect(s.host.called('write_temp_file_from_base64').map(c => c.args)).toEqual([{ name: 'notes.txt', content: FILE.fileContent }])
      await expect.poll(() => s.host.called('remove_temp_file').map(c => c.args)).toEqual([{ path: '/tmp/avelin-test/notes.txt' }])
      await expect.poll(() => composerText(s)).toBe('from the app')
    })
  })

  test('the file can be saved instead; an outside click keeps nothing open', async () => {
    await withMain(async s => {
      s.host.sendEvent({ event: 'sendToChat', data: { options: { text: null, file: FILE }, account: null } })
      const picker = s.page.getByTestId('webxdc-save-to-chat-dialog')
      // on the 800x600 window the whole dialog fits: its body does not scroll the button away
      const fits = await picker.evaluate(d => {
        const body = d.querySelector('.av-dialog-body')!
        const button = d.querySelector('[data-testid="save-to-chat-export"]')!.getBoundingClientRect()
        return body.scrollHeight <= body.clientHeight && button.bottom <= innerHeight
      })
      expect(fits).toBe(true)
      await picker.getByTestId('save-to-chat-export').click()
      await picker.waitFor({ state: 'detached' })
      await expect.poll(() => s.host.called('download_file').map(c => c.args)).toEqual([{ pathToSource: '/tmp/avelin-test/notes.txt', filename: 'notes.txt' }])
      await expect.poll(() => s.host.called('remove_temp_file').map(c => c.args)).toEqual([{ path: '/tmp/avelin-test/notes.txt' }])
      s.host.sendEvent({ event: 'sendToChat', data: { options: { text: null, file: FILE }, account: null } })
      await picker.waitFor()
      await s.page.mouse.click(5, 5)
      await picker.waitFor({ state: 'detached' })
      expect(s.core.requests('misc_set_draft')).toEqual([])
    })
  })

  test('a text alone becomes the draft', async () => {
    await withMain(async (s, chats) => {
      s.host.sendEvent({ event: 'sendToChat', data: { options: { text: 'just words', file: null }, account: null } })
      const picker = s.page.getByTestId('webxdc-save-to-chat-dialog')
      await picker.locator('.chat-list-item[data-chat-id="40"] .name').waitFor()
      expect(await picker.getByTestId('dialog-header').textContent()).toContain('Send message to…')
      expect(await picker.getByTestId('save-to-chat-export').count()).toBe(0)
      await s.shoot('dialog-send-to-chat-text')
      // the open chat takes it at once
      await picker.locator('.chat-list-item[data-chat-id="40"]').click()
      await expect.poll(() => composerText(s)).toBe('just words')
      await expect.poll(() => chats.drafts.get(40)?.text).toBe('just words')
      expect(s.host.called('write_temp_file_from_base64')).toEqual([])
    })
  })

  test('the log is shared from its dialog as a file', async () => {
    await withMain(async s => {
      s.core.handlers.set('get_system_info', () => ({ avelin_core_version: '2.0.0' }))
      s.core.handlers.set('get_info', () => ({ addr: 'alice@example.org' }))
      s.core.handlers.set('get_storage_usage_report_string', () => 'Storage usage: 1 MiB')
      s.host.sendEvent({ event: 'showAboutDialog' })
      await s.page.getByTestId('about-log').click()
      await expect.poll(() => s.page.getByTestId('log-text').isEnabled()).toBe(true)
      await s.page.getByRole('button', { name: 'Share' }).click()
      const picker = s.page.getByTestId('webxdc-save-to-chat-dialog')
      await picker.waitFor()
      expect(await s.page.getByTestId('log-dialog').count()).toBe(0)
      expect(await picker.getByTestId('dialog-header').textContent()).toMatch(/^Send avelin_desktop_log_\S+\.log\.txt to…/)
    })
  })
})
