// What a person does with a message beyond reading it: starting an app from its card or from
// one of its info messages, reading the HTML version of a mail, replying privately to a group
// message, keeping a sticker and starting a chat from a shared contact card.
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

const withChat = (chats: FixtureChat[], messages: MessageFixture, body: (s: Session, chats: ChatFixture) => Promise<void>, expected: string[] = []) =>
  withMessageChat(browser, chats, messages, body, { expected })

const errorLogged = (s: Session, text: string) => () => s.host.logs.some(l => l.level === 5 && String(l.message).includes(text))
const selectedChat = (s: Session) => s.page.evaluate(() => avelinHarness.services.selectedChatId)

async function chooseFromMenu(s: Session, id: number, item: string) {
  const bubble = s.page.locator(`[id="${id}"] [data-testid="message"]`)
  await bubble.hover()
  await bubble.click({ button: 'right' })
  await s.page.getByRole('menuitem', { name: item }).click()
}

describe('apps', () => {
  const appChat = () => {
    const m = new MessageFixture()
    const app = message(700, 70, { viewType: 'Webxdc', file: m.blob('checklist.xdc', Buffer.from('zip'), 'application/zip'), fileMime: 'application/zip', fileName: 'checklist.xdc' })
    const info = message(701, 70, { isInfo: true, systemMessageType: 'WebxdcInfoMessage', parentId: 700, webxdcHref: 'index.html#item-3', text: 'Bob checked "milk"' })
    return m.chat(70, [app, info])
  }

  test('the card, its icon and an info message open the app, the info message at its own page', async () => {
    await withChat([{ id: 70, name: 'Shopping', chatType: 'Group' }], appChat(), async s => {
      const card = s.page.getByTestId('webxdc-card')
      await card.getByText('Groceries - Checklist').waitFor()
      const opened = () => s.host.called('open_webxdc').map(c => c.args)
      await card.getByRole('button', { name: 'Start' }).click()
      await expect.poll(opened).toEqual([{ messageId: 700, accountId: 1, href: '' }])
      await card.getByRole('button', { name: 'icon of Checklist' }).click()
      await expect.poll(() => opened().length).toBe(2)
      await s.page.locator('[id="701"] [data-testid="info-message"] button').click()
      await expect.poll(() => opened().at(-1)).toEqual({ messageId: 700, accountId: 1, href: 'index.html#item-3' })
      // the info message leads to its app message, whose chat is named to the window
      expect(s.core.requests('get_message').map(r => r.params)).toContainEqual([1, 700])
      expect(s.core.requests('get_basic_chat_info').map(r => r.params)).toContainEqual([1, 70])
    })
  })

  test('an app without information does not open, and says so', async () => {
    const messages = new MessageFixture()
    // the app message itself is not in the list: only its info message is
    messages.records.set(700, message(700, 70, { viewType: 'Webxdc', file: BLOB_DIR + 'checklist.xdc', fileName: 'checklist.xdc' }))
    messages.chat(70, [message(701, 70, { isInfo: true, systemMessageType: 'WebxdcInfoMessage', parentId: 700, webxdcHref: '#x', text: 'Bob checked "milk"' })])
    await withChat(
      [{ id: 70, name: 'Shopping', chatType: 'Group' }],
      messages,
      async s => {
        s.core.handlers.set('get_webxdc_info', () => null)
        await s.page.locator('[id="701"] [data-testid="info-message"] button').click()
        await expect.poll(errorLogged(s, 'no webxdc info for message')).toBe(true)
        expect(s.host.called('open_webxdc')).toEqual([])
      },
      ['no webxdc info for message'],
    )
  })
})

describe('the full message', () => {
  const mail = (hasHtml = true) =>
    new MessageFixture().chat(72, [message(720, 72, { text: 'Newsletter, shortened', hasHtml, subject: 'December news', receivedTimestamp: Date.UTC(2026, 11, 17, 12, 0) / 1000 })])

  test('opens the HTML mail in its window with its subject, sender and time', async () => {
    await withChat([{ id: 72, name: 'Bob', contactRequest: true }], mail(), async s => {
      s.core.handlers.set('get_message_html', () => '<p>the whole letter</p>')
      await s.page.getByRole('button', { name: 'Show full message' }).click()
      await expect.poll(() => s.host.called('open_html_window').length).toBe(1)
      const args = s.host.called('open_html_window')[0].args
      expect(args).toMatchObject({ accountId: 1, messageId: 720, isContactRequest: true, subject: 'December news', sender: 'Bob', content: '<p>the whole letter</p>' })
      expect(args.receiveTime).toMatch(/December 17th, 2026/)
    })
  })

  test('opens nothing when the core has no HTML for the message', async () => {
    await withChat(
      [{ id: 72, name: 'Bob' }],
      mail(),
      async s => {
        s.core.handlers.set('get_message_html', () => null)
        await s.page.getByRole('button', { name: 'Show full message' }).click()
        await expect.poll(errorLogged(s, 'no html content')).toBe(true)
        expect(s.host.called('open_html_window')).toEqual([])
      },
      ['no html content'],
    )
  })
})

test.each([
  ['', false, []],
  ['; an archived one comes back to the list', true, [[1, 75, 'Normal']]],
])('a private reply quotes the group message in the draft of the one-to-one chat, keeping its text and file%s', async (_, archived, unarchived) => {
  const messages = new MessageFixture().chat(74, [message(740, 74, { sender: BOB, text: 'who brings the cake?' })])
  await withChat([{ id: 74, name: 'Party', chatType: 'Group' }, { id: 75, name: 'Bob', archived }], messages, async (s, chats) => {
    s.core.handlers.set('create_chat_by_contact_id', ([, contactId]) => (contactId === BOB.id ? 75 : 0))
    chats.drafts.set(75, { text: 'half written', file: BLOB_DIR + 'plan.png', fileName: null, quote: null, viewType: 'Image' })
    await chooseFromMenu(s, 740, 'Reply privately')
    await expect.poll(() => s.core.requests('misc_set_draft').map(r => r.params)).toEqual([[1, 75, 'half written', BLOB_DIR + 'plan.png', 'plan.png', 740, 'Text']])
    await expect.poll(() => selectedChat(s)).toBe(75)
    await s.page.getByText('quoted text').waitFor()
    expect(s.core.requests('set_chat_visibility').map(r => r.params)).toEqual(unarchived)
    expect(chats.chats.get(75)!.archived).toBe(false)
  })
})

test('a sticker goes into the collection named by the translation of "saved"', async () => {
  const m = new MessageFixture()
  m.chat(76, [message(760, 76, { viewType: 'Sticker', file: m.blob('cat.png', png(64, 64), 'image/png'), fileMime: 'image/png', fileName: 'cat.png', dimensionsWidth: 64, dimensionsHeight: 64 })])
  await withChat([{ id: 76, name: 'Bob' }], m, async s => {
    s.core.handlers.set('misc_save_sticker', () => null)
    await chooseFromMenu(s, 760, 'Add to sticker collection')
    await expect.poll(() => s.core.requests('misc_save_sticker').map(r => r.params)).toEqual([[1, 760, 'Saved']])
  })
})

test('a contact card starts a chat with the contact after asking, and nothing on no; an archived chat comes back', async () => {
  const m = new MessageFixture()
  const card = { addr: 'dana@example.org', displayName: 'Dana', color: '#00897b', profileImage: null }
  m.chat(78, [message(780, 78, { viewType: 'Vcard', file: m.blob('dana.vcf', Buffer.from('BEGIN:VCARD'), 'text/vcard'), fileMime: 'text/vcard', fileName: 'dana.vcf', vcardContact: card })])
  await withChat([{ id: 78, name: 'Bob' }, { id: 79, name: 'Dana', archived: true }], m, async (s, chats) => {
    s.core.handlers.set('import_vcard', () => [31])
    s.core.handlers.set('create_chat_by_contact_id', ([, contactId]) => (contactId === 31 ? 79 : 0))
    s.core.handlers.set('create_contact', () => 31)
    const question = s.page.getByTestId('confirm-dialog')
    await s.page.getByRole('button', { name: 'Dana' }).click()
    await question.getByText('Chat with Dana?').waitFor()
    await question.getByRole('button', { name: 'Cancel' }).click()
    await question.waitFor({ state: 'detached' })
    expect(s.core.requests('import_vcard')).toEqual([])
    await s.page.getByRole('button', { name: 'Dana' }).click()
    await question.getByRole('button', { name: 'OK' }).click()
    await expect.poll(() => selectedChat(s)).toBe(79)
    expect(s.core.requests('import_vcard').map(r => r.params)).toEqual([[1, BLOB_DIR + 'dana.vcf']])
    expect(s.core.requests('create_chat_by_contact_id').map(r => r.params)).toEqual([[1, 31]])
    expect(s.core.requests('create_contact').map(r => r.params)).toEqual([[1, 'dana@example.org', 'Dana']])
    expect(s.core.requests('set_chat_visibility').map(r => r.params)).toEqual([[1, 79, 'Normal']])
    expect(chats.chats.get(79)!.archived).toBe(false)
  })
})

describe('an address in a message text', () => {
  // Carol is contact 22; her chat 79 exists only where the case says so
  test.each([
    ['with a chat opens it without asking', true, false, null, [], []],
    ['with an archived chat opens it without asking, back in the list', true, true, null, [], []],
    ['without a chat asks; ok creates the contact and opens the chat', false, false, 'OK', [[1, 'carol@example.org', null]], [[1, 22]]],
    ['without a chat asks; cancel creates nothing', false, false, 'Cancel', [], []],
  ])('%s', async (_, hasChat, archived, answer, contactsMade, chatsMade) => {
    const m = new MessageFixture().chat(78, [message(781, 78, { sender: BOB, text: 'write to carol@example.org' })])
    await withChat([{ id: 78, name: 'Bob' }, { id: 79, name: 'Carol', archived }], m, async (s, chats) => {
      s.core.handlers.set('lookup_contact_id_by_addr', () => (hasChat ? 22 : null))
      s.core.handlers.set('get_chat_id_by_contact_id', ([, id]) => (hasChat && id === 22 ? 79 : null))
      s.core.handlers.set('create_contact', () => 22)
      s.core.handlers.set('create_chat_by_contact_id', () => 79)
      await s.page.locator('[id="781"] a[x-target-email="carol@example.org"]').click()
      const question = s.page.getByTestId('start-chat-confirm')
      if (answer) {
        await question.getByText('Chat with carol@example.org?').waitFor()
        await question.getByRole('button', { name: answer }).click()
        await question.waitFor({ state: 'detached' })
      }
      if (answer === 'Cancel') expect(await selectedChat(s)).toBe(78)
      else await expect.poll(() => selectedChat(s)).toBe(79)
      expect(await question.count()).toBe(0)
      expect(s.core.requests('create_contact').map(r => r.params)).toEqual(contactsMade)
      expect(s.core.requests('create_chat_by_contact_id').map(r => r.params)).toEqual(chatsMade)
      expect(s.core.requests('set_chat_visibility').map(r => r.params)).toEqual(archived ? [[1, 79, 'Normal']] : [])
      expect(chats.chats.get(79)!.archived).toBe(false)
    })
  })
})

describe('replies', () => {
  test('a reply whose quoted message is deleted meanwhile keeps its text and drops the quote', async () => {
    const messages = new MessageFixture().chat(76, [message(760, 76, { text: 'to be deleted' }), message(761, 76, { text: 'stays' })])
    await withChat([{ id: 76, name: 'Bob', chatType: 'Single' }], messages, async s => {
      await chooseFromMenu(s, 760, 'Reply')
      const quote = s.page.getByTestId('composer-quote')
      await quote.getByText('to be deleted').waitFor()
      await s.page.locator('#composer-textarea').fill('my answer')
      messages.items.set(76, messages.items.get(76)!.filter(m => m.msg_id !== 760))
      s.core.pushEvent(1, { kind: 'MsgDeleted', chatId: 76, msgId: 760 })
      await quote.waitFor({ state: 'detached' })
      expect(await s.page.locator('#composer-textarea').inputValue()).toBe('my answer')
    })
  })
})
