// The composer's attachment menu (contact card, app, files, pictures), the emoji and sticker
// picker and files dropped on a chat, against the scripted core: what reaches the core and
// the shell, the focus after each pop-up, and every state as PNG.
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import type { Browser } from 'playwright-core'
import type { Message } from '../../shell/web/src/backend/generated'
import { configured, launchBrowser, Session } from './harness'
import { ChatFixture } from './chats-fixture'
import { ContactFixture } from './contacts-fixture'
import { BLOB_DIR, message, MessageFixture, png } from './messages-fixture'

let browser: Browser
beforeAll(async () => {
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
})

const STICKERS = '/home/u/.config/Avelin/accounts/acc1/stickers/'

type Ctx = { s: Session; chats: ChatFixture; temp: { name: string; content: string }[] }

async function withChat(body: (c: Ctx) => Promise<void>, stickers: Record<string, string[]> = {}) {
  const s = await Session.open(browser, { accounts: [[1, configured('alice@example.org')]], selected: 1 })
  const chats = new ChatFixture([{ id: 40, name: 'Bob', chatType: 'Single' }]).install(s.core)
  new ContactFixture([
    { id: 30, address: 'juergen@example.org', name: 'Jürgen Müller' },
    { id: 31, address: 'zoe@example.org', name: 'Zoe' },
  ]).install(s.core)
  const messages = new MessageFixture()
    .chat(40, [
      message(600, 40, { fromId: 21, text: 'send me the files' }),
      message(601, 40, { fromId: 21, text: '', viewType: 'File', file: BLOB_DIR + 'out.pdf', fileName: 'out.pdf', fileMime: 'application/pdf', fileBytes: 52_000 }),
    ])
    .install(s.core)
  // what the core sends joins the chat, so that the list can move to it
  let next = 700
  const sent = (viewType: string, file: string) => {
    const id = next++
    // the core keeps its own copy in the account's blobs
    const name = file.split('/').pop()!
    const copy = messages.blob(name, png(96, 96, [60, 120, 200]), 'image/png')
    messages.append(40, message(id, 40, { fromId: 1, text: '', viewType, file: copy, fileName: name, fileMime: viewType === 'File' ? 'application/octet-stream' : 'image/png', fileBytes: 1000 }))
    s.core.pushEvent(1, { kind: 'MsgsChanged', chatId: 40, msgId: id })
    return id
  }
  s.core.handlers.set('send_msg', ([, chatId, data]) => {
    chats.sent.push({ chatId, data })
    return sent(data.viewtype ?? 'Text', data.file ?? '')
  })
  s.core.handlers.set('send_sticker', ([, , path]) => sent('Sticker', path))
  s.core.handlers.set('misc_get_stickers', () => stickers)
  s.core.handlers.set('misc_get_sticker_folder', () => STICKERS)
  s.core.handlers.set('make_vcard', ([, ids]) => `BEGIN:VCARD\r\nVERSION:4.0\r\nEMAIL:juergen@example.org\r\nFN:Jürgen Müller\r\nX-ID:${ids}\r\nEND:VCARD\r\n`)
  // the core reads a drafted card back with its contact
  const draftOf = s.core.handlers.get('get_draft')!
  s.core.handlers.set('get_draft', (params, core) => {
    const d = draftOf(params, core) as { viewType?: string } | null
    return d?.viewType === 'Vcard' ? { ...d, vcardContact: { addr: 'juergen@example.org', displayName: 'Jürgen Müller', color: '#c2185b', profileImage: null } } : d
  })
  const temp: Ctx['temp'] = []
  await s.page.route('**/shell/write_temp_file', async route => {
    const args = route.request().postDataJSON() as { name: string; content: string }
    temp.push(args)
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify('/tmp/avelin-test/' + args.name) })
  })
  await s.page.route('**/stickers/**', route => route.fulfill({ status: 200, contentType: 'image/png', body: png(96, 96, [230, 150, 40]) }))
  await messages.serveBlobs(s.page)
  await s.page.reload()
  try {
    await s.page.getByTestId('main-screen').waitFor()
    await s.page.locator('.chat-list-item[data-chat-id="40"]').click()
    await s.page.locator('#composer-textarea:not([disabled])').waitFor()
    await expect.poll(() => focusedId(s)).toBe('composer-textarea')
    await body({ s, chats, temp })
    s.expectClean()
  } finally {
    await s.close()
  }
}

const focusedId = (s: Session) => s.page.evaluate(() => document.activeElement?.id || document.activeElement?.getAttribute('data-testid'))
const drafts = (chats: ChatFixture) => chats.drafts.get(40)
const fileDialogs = (s: Session) => s.host.commands.filter(c => c.name === 'show_open_file_dialog').map(c => c.args)

describe('attachment menu', () => {
  test('lists contact, app, file and image in order; arrows walk it, Escape closes it', async () => {
    await withChat(async ({ s }) => {
      await s.page.getByTestId('attachment-menu-button').click()
      const menu = s.page.getByRole('menu', { name: 'Add Attachment' })
      await menu.waitFor()
      expect(await menu.getByRole('menuitem').allTextContents()).toEqual(['Contact', 'App', 'File', 'Image'])
      await s.shoot('attachment-menu')
      await s.page.keyboard.press('Escape')
      await menu.waitFor({ state: 'detached' })
      await expect.poll(() => focusedId(s)).toBe('attachment-menu-button')
      // opened from the keyboard: the first item has the focus and the arrows walk the items
      await s.page.keyboard.press('Enter')
      await menu.waitFor()
      await expect.poll(() => focusedId(s)).toBe('attachment-menu-contact')
      await s.page.keyboard.press('ArrowDown')
      await expect.poll(() => focusedId(s)).toBe('attachment-menu-app')
      await s.page.keyboard.press('ArrowUp')
      await s.page.keyboard.press('ArrowUp')
      // wraps around to the last item
      await expect.poll(() => focusedId(s)).toBe('attachment-menu-image')
      await s.page.keyboard.press('ArrowUp')
      // the separator is skipped
      await expect.poll(() => focusedId(s)).toBe('attachment-menu-file')
      await s.page.keyboard.press('Escape')
      await menu.waitFor({ state: 'detached' })
      await expect.poll(() => focusedId(s)).toBe('attachment-menu-button')
      // Enter on an item runs it
      await s.page.keyboard.press('Enter')
      await menu.waitFor()
      await s.page.keyboard.press('ArrowDown')
      await expect.poll(() => focusedId(s)).toBe('attachment-menu-app')
      await s.page.keyboard.press('Enter')
      await s.page.getByTestId('app-picker').waitFor()
    })
  })

  test('one file joins the draft from the last folder; one image as a picture; two files are sent after the question', async () => {
    await withChat(async ({ s, chats }) => {
      const choose = async (item: string) => {
        await s.page.getByTestId('attachment-menu-button').click()
        await s.page.getByTestId(item).click()
      }
      s.host.dialogAnswers.push(['/home/test/docs/report.pdf'])
      await choose('attachment-menu-file')
      await expect.poll(() => drafts(chats)).toMatchObject({ file: '/home/test/docs/report.pdf', fileName: 'report.pdf', viewType: 'File' })
      await s.page.getByTestId('composer-attachment').waitFor()
      // the caption can be typed at once
      await expect.poll(() => focusedId(s)).toBe('composer-textarea')

      s.host.dialogAnswers.push(['/home/test/pics/cat.webp'])
      await choose('attachment-menu-image')
      await expect.poll(() => drafts(chats)).toMatchObject({ file: '/home/test/pics/cat.webp', fileName: 'cat.webp', viewType: 'Image' })
      const [file, image] = fileDialogs(s)
      expect(file).toMatchObject({ filters: [{ name: 'All Files', extensions: ['*'] }], properties: ['openFile', 'multiSelections'], defaultPath: '/home/test/home' })
      // the image chooser starts where the file was taken
      expect(image).toMatchObject({ filters: [{ name: 'Image', extensions: ['jpg', 'jpeg', 'png', 'apng', 'gif', 'webp'] }], defaultPath: '/home/test/docs' })

      s.host.dialogAnswers.push(['/home/test/docs/a.txt', '/home/test/docs/b.pdf'])
      await choose('attachment-menu-file')
      const question = s.page.getByTestId('confirm-sending-files')
      await question.waitFor()
      expect(await question.textContent()).toContain('Bob')
      expect(await question.locator('li').allTextContents()).toEqual([' - a.txt', ' - b.pdf'])
      await question.getByRole('button', { name: 'Send' }).click()
      await expect.poll(() => chats.sent.length).toBe(2)
      expect(chats.sent.map(m => [m.data.file, m.data.filename, m.data.viewtype])).toEqual([
        ['/home/test/docs/a.txt', null, 'File'],
        ['/home/test/docs/b.pdf', null, 'File'],
      ])
      // the draft keeps its picture
      expect(drafts(chats)).toMatchObject({ file: '/home/test/pics/cat.webp', viewType: 'Image' })
      // the list moves to what was sent
      await s.page.locator('li.message-wrapper[id="701"]').waitFor()

      // declining sends nothing
      s.host.dialogAnswers.push(['/home/test/docs/c.txt', '/home/test/docs/d.txt'])
      await choose('attachment-menu-file')
      await question.waitFor()
      await question.getByRole('button', { name: 'Cancel' }).click()
      await question.waitFor({ state: 'detached' })
      expect(chats.sent).toHaveLength(2)
    })
  })

  test('a file name with a direction control reads in its real order in the draft, and reaches the core as it is', async () => {
    await withChat(async ({ s, chats }) => {
      s.host.dialogAnswers.push(['/home/test/docs/invoice\u202efdp.exe'])
      await s.page.getByTestId('attachment-menu-button').click()
      await s.page.getByTestId('attachment-menu-file').click()
      await expect.poll(() => drafts(chats)).toMatchObject({ fileName: 'invoice\u202efdp.exe', viewType: 'File' })
      await expect.poll(() => s.page.getByTestId('composer-attachment').locator('.file-name').textContent()).toBe('invoicefdp.exe')
    })
  })

  test('a chosen contact becomes a card in the draft, its file name without spaces and umlauts', async () => {
    await withChat(async ({ s, chats, temp }) => {
      await s.page.getByTestId('attachment-menu-button').click()
      await s.page.getByTestId('attachment-menu-contact').click()
      const dialog = s.page.getByTestId('select-contact-dialog')
      await dialog.locator('[data-contact-id="30"]').waitFor()
      await s.shoot('dialog-select-contact')
      await dialog.locator('[data-contact-id="30"]').click()
      await dialog.waitFor({ state: 'detached' })
      await expect.poll(() => drafts(chats)).toMatchObject({ file: '/tmp/avelin-test/VCard-JrgenMller.vcf', viewType: 'Vcard' })
      await expect.poll(() => focusedId(s)).toBe('composer-textarea')
      expect(temp).toHaveLength(1)
      expect(temp[0].name).toBe('VCard-JrgenMller.vcf')
      expect(temp[0].content).toContain('FN:Jürgen Müller')
      expect(s.core.requests('make_vcard').map(r => r.params)).toEqual([[1, [30]]])
      const card = s.page.getByTestId('composer-vcard')
      await expect.poll(() => card.textContent()).toContain('Jürgen Müller')
      await s.shoot('composer-contact-card')
      await card.getByRole('button', { name: 'Cancel' }).click()
      await card.waitFor({ state: 'detached' })
    })
  })
})

describe('emoji and sticker picker', () => {
  test('emoji first, the packs on their tab; a sticker is sent at once and the focus returns to the input', async () => {
    const packs = { Cats: [`${STICKERS}Cats/cat1.png`, `${STICKERS}Cats/cat2.png`, `${STICKERS}Cats/cat3.png`], Dogs: [`file://${STICKERS}Dogs/dog.png`] }
    await withChat(async ({ s }) => {
      await s.page.getByRole('button', { name: 'Emoji' }).click()
      const picker = s.page.getByTestId('emoji-picker-wrapper')
      await picker.locator('em-emoji-picker').waitFor()
      expect(await picker.getByRole('tab').allTextContents()).toEqual(['Emoji', 'Sticker'])
      expect(await picker.getByRole('tab', { name: 'Emoji' }).getAttribute('aria-selected')).toBe('true')
      await s.shoot('composer-emoji-tab')
      await picker.getByRole('tab', { name: 'Sticker' }).click()
      const cats = picker.getByRole('region', { name: 'Cats' })
      await expect.poll(() => cats.locator('img').evaluateAll(imgs => imgs.every(i => (i as HTMLImageElement).naturalWidth === 96))).toBe(true)
      expect(await cats.locator('img').first().getAttribute('src')).toBe('/stickers/acc1/Cats/cat1.png')
      await s.shoot('sticker-picker')
      // arrows move within a pack, Tab to the next pack
      await cats.getByRole('button', { name: 'cat1.png' }).focus()
      await s.page.keyboard.press('ArrowRight')
      await expect.poll(() => s.page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('cat2.png')
      await s.page.keyboard.press('Tab')
      await expect.poll(() => s.page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('dog.png')
      await s.page.keyboard.press('Enter')
      await picker.waitFor({ state: 'detached' })
      await expect.poll(() => s.core.requests('send_sticker').map(r => r.params)).toEqual([[1, 40, `${STICKERS}Dogs/dog.png`]])
      await expect.poll(() => focusedId(s)).toBe('composer-textarea')

      // the folder button opens the sticker folder in the system
      await s.page.getByRole('button', { name: 'Emoji' }).click()
      await picker.getByRole('tab', { name: 'Sticker' }).click()
      await picker.getByTestId('open-sticker-folder').click()
      await expect.poll(() => s.host.commands.filter(c => c.name.endsWith('open_path')).map(c => c.args.path)).toEqual([STICKERS])
      // Escape closes it and gives the keyboard back to the input
      await s.page.keyboard.press('Escape')
      await picker.waitFor({ state: 'detached' })
      await expect.poll(() => focusedId(s)).toBe('composer-textarea')
    }, packs)
  })

  test('without packs the sticker tab explains how to add them; edit mode offers emoji only', async () => {
    await withChat(async ({ s }) => {
      await s.page.getByRole('button', { name: 'Emoji' }).click()
      const picker = s.page.getByTestId('emoji-picker-wrapper')
      await picker.getByRole('tab', { name: 'Sticker' }).click()
      await picker.getByText('To add stickers').waitFor()
      await picker.getByTestId('open-sticker-folder').waitFor()
      await s.shoot('sticker-picker-empty')
      // a desktop without a file manager opens nothing: said, not only logged
      s.expected.push('status of 500', 'openPath')
      s.host.failing.set('open_path', 'Failed to find default application for content type inode/directory')
      await picker.getByTestId('open-sticker-folder').click()
      const refused = s.page.getByTestId('sticker-folder-refused')
      await expect.poll(() => refused.textContent()).toContain('Failed to find default application')
      await refused.getByRole('button').click()
      await refused.waitFor({ state: 'detached' })
      s.host.failing.delete('open_path')
      // a click outside closes it
      await s.page.getByTestId('message-list').click({ position: { x: 20, y: 20 } })
      await picker.waitFor({ state: 'detached' })

      // edit the own message sent before
      s.core.handlers.set('misc_get_stickers', () => {
        throw new Error('stickers are not read in edit mode')
      })
      await s.page.evaluate(() => avelinHarness.services.enterEditMessageMode!({ id: 600, chatId: 40, text: 'my words', fromId: 1 } as Message))
      await s.page.locator('#composer-edit-textarea').waitFor()
      await s.page.getByRole('button', { name: 'Emoji' }).click()
      await picker.locator('em-emoji-picker').waitFor()
      expect(await picker.getByRole('tab').count()).toBe(0)
      // with Shift held the picker stays for more; a plain click inserts and closes it
      await picker.locator('input[type=search]').fill('grinning')
      const grinning = picker.locator('button[aria-label="😀"]').first()
      await grinning.click({ modifiers: ['Shift'] })
      await grinning.click({ modifiers: ['Shift'] })
      await expect.poll(() => s.page.locator('#composer-edit-textarea').inputValue()).toBe('my words😀😀')
      await grinning.click()
      await picker.waitFor({ state: 'detached' })
      expect(await s.page.locator('#composer-edit-textarea').inputValue()).toBe('my words😀😀😀')
      await expect.poll(() => focusedId(s)).toBe('composer-edit-textarea')
      await s.page.getByRole('button', { name: 'Emoji' }).click()
      await picker.locator('em-emoji-picker').waitFor()
      // Escape ends the picker and edit mode together
      await s.page.keyboard.press('Escape')
      await picker.waitFor({ state: 'detached' })
      await expect.poll(() => focusedId(s)).toBe('composer-textarea')
      expect(await s.page.locator('#composer-edit-textarea').isVisible()).toBe(false)
    })
  })
})

describe('dropped files', () => {
  test('one joins the draft (upper-case PNG as a file), several are sent after the question, the file dragged out is ignored', async () => {
    await withChat(async ({ s, chats }) => {
      await s.host.eventsReady()
      const drop = (paths: string[]) => s.host.sendEvent({ event: 'filesDropped', data: paths })
      drop(['/home/u/Pictures/HOLIDAY.PNG'])
      await expect.poll(() => drafts(chats)).toMatchObject({ file: '/home/u/Pictures/HOLIDAY.PNG', fileName: 'HOLIDAY.PNG', viewType: 'File' })
      drop(['/home/u/Pictures/beach.png'])
      await expect.poll(() => drafts(chats)).toMatchObject({ file: '/home/u/Pictures/beach.png', fileName: 'beach.png', viewType: 'Image' })

      drop(['/home/u/Pictures/sea.jpg', '/home/u/notes.final.txt'])
      const question = s.page.getByTestId('confirm-sending-files')
      await question.waitFor()
      expect(await question.textContent()).toContain('Bob')
      expect(await question.locator('li').allTextContents()).toEqual([' - sea', ' - notes.final'])
      await s.shoot('drop-confirmation')
      // a second drop while the question is open is not asked about
      drop(['/home/u/x.txt', '/home/u/y.txt'])
      await question.getByRole('button', { name: 'Send' }).click()
      await expect.poll(() => chats.sent.length).toBe(2)
      expect(chats.sent.map(m => [m.data.file, m.data.filename, m.data.viewtype])).toEqual([
        ['/home/u/Pictures/sea.jpg', 'sea.jpg', 'Image'],
        ['/home/u/notes.final.txt', 'notes.final.txt', 'File'],
      ])
      expect(await question.count()).toBe(0)
      expect(drafts(chats)).toMatchObject({ file: '/home/u/Pictures/beach.png' })

      // a file just dragged out of the window and dropped back is not taken again
      await s.page.locator('li.message-wrapper[id="601"]').getByTestId('attachment-file').dispatchEvent('dragstart')
      await expect.poll(() => s.host.commands.filter(c => c.name === 'drag_file_out').length).toBe(1)
      drop([BLOB_DIR + 'out.pdf'])
      drop(['/home/u/last.txt'])
      await expect.poll(() => drafts(chats)).toMatchObject({ file: '/home/u/last.txt' })
      expect(chats.sent).toHaveLength(2)
    })
  })
})
