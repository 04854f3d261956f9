// Chatting between two real cores in the browser, each with its own account on the loopback
// Dovecot and Postfix: A starts a chat by address and writes; B, its window without focus,
// gets one desktop notification and an unread badge; a click on the notification opens the
// chat at the first new message. In a chat A joined by B's invitation, so encrypted, A's
// draft outlives a chat switch and a reload, Ctrl+ArrowUp walks the quotes past info
// messages, and an edit made with ArrowUp reaches B (unencrypted chats offer no edits). Text
// typed right after A creates a group lands in the group's draft, not the chat before. With
// background sync off only the selected account keeps its IMAP session, as Dovecot reports
// it. A stranger's mail written as an attacker writes it, put on Postfix by another program: a
// file whose name hides its extension behind direction controls the core lets through (a
// balanced isolate and marks) reads in its real order and does not open; a table in a
// stranger's HTML mail reads cell by cell. Reply in a message's menu hands what is typed next
// to the composer. The shell calls
// (notifications, badge, opening files) are those the test host records.
import { execFile } from 'node:child_process'
import { readdirSync } from 'node:fs'
import { promisify } from 'node:util'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { launchBrowser } from './harness'
import { MailServer, type MailUser } from './mail-server'
import { realCoreUnavailable, withRealSession, type RealSession } from './real-session'

const unavailable = realCoreUnavailable()

// mail goes through Postfix and Dovecot and both cores' loops: generous on a loaded machine
const DELIVERY = 120_000

// B's window focus is the test's to set: an unfocused window is what makes the shell show
// notifications for what the user is not looking at
const FOCUS_SWITCH = `Object.defineProperty(document, 'hasFocus', { value: () => window.__windowFocused === true, configurable: true })`
const setFocused = (page: Page, focused: boolean) => page.evaluate(f => ((window as unknown as { __windowFocused: boolean }).__windowFocused = f), focused)

/** The mails Dovecot stored for `user`, read or not. */
function delivered(mail: MailServer, user: MailUser): number {
  const maildir = join(mail.dir, 'mail', user.address, 'Maildir')
  return ['new', 'cur'].reduce((n, d) => n + readdirSync(join(maildir, d), { withFileTypes: true }).filter(e => e.isFile()).length, 0)
}
const deliveredSafe = (mail: MailServer, user: MailUser) => {
  try {
    return delivered(mail, user)
  } catch {
    return 0
  }
}

/** Whether Dovecot holds an IMAP session of `user` now. */
async function imapLoggedIn(mail: MailServer, user: MailUser): Promise<boolean> {
  const { stdout } = await promisify(execFile)('doveadm', ['-c', join(mail.dir, 'dovecot', 'dovecot.conf'), 'who', '-1'])
  return stdout.split('\n').some(line => line.split(/\s+/)[0] === user.address && /\bimap\b/.test(line))
}

/** The page's last badge count, as the shell was told. */
const badge = (s: RealSession) => s.session.host.called('update_tray_icon_badge').at(-1)?.args.counter

const composer = (page: Page) => page.locator('#composer-textarea:not([disabled])')
const heading = (page: Page) => page.locator('#chat-section-heading')
const list = (page: Page) => page.locator('#message-list[data-loaded="true"]')
const row = (page: Page, chatId: number) => page.locator(`.chat-list-item[data-chat-id="${chatId}"]`)

/** The main screen shown, the page's start of the selected account's I/O answered and its
 * changelog note in the device chat added. */
async function ready(s: RealSession): Promise<void> {
  await s.page.getByTestId('main-screen').waitFor()
  for (const method of ['start_io', 'add_device_message']) {
    await expect.poll(() => s.core.requests(method).some(r => s.core.answer(r)), { timeout: 30_000 }).toBe(true)
  }
}

/** A's account ready, with a chat with Dora (who never answers) made by the core and open. */
async function openDoraChat(a: RealSession): Promise<number> {
  const [alice] = a.accounts
  await ready(a)
  const rpc = a.core.rpc()
  const chat = await rpc.createChatByContactId(alice.id, await rpc.createContact(alice.id, 'dora@example.org', 'Dora'))
  await row(a.page, chat).click()
  await expect.poll(() => heading(a.page).textContent()).toContain('Dora')
  return chat
}

/** A writes to `address` from the new-chat dialog; returns the chat's id as A's core made it. */
async function startChatByAddress(a: RealSession, address: string): Promise<number> {
  await a.page.locator('.new-chat-button').click()
  await a.page.getByTestId('create-chat-search').fill(address)
  await a.page.getByTestId('create-chat-add-contact').click()
  await a.page.getByTestId('create-chat-dialog').waitFor({ state: 'detached' })
  await expect.poll(() => heading(a.page).textContent()).toContain(address)
  const [request] = a.core.requests('create_chat_by_contact_id')
  await expect.poll(() => a.core.answer(request)?.result).toBeGreaterThan(0)
  return a.core.answer(request).result as number
}

/** A sends `text` from the composer; returns the message's id once the list shows it. */
async function send(a: RealSession, text: string): Promise<number> {
  const before = a.core.requests('send_msg').length
  await composer(a.page).fill(text)
  await a.page.getByTestId('send-button').click()
  await list(a.page).locator('.message-wrapper.outgoing').filter({ hasText: text }).waitFor()
  await expect.poll(() => a.core.requests('send_msg').length).toBe(before + 1)
  const request = a.core.requests('send_msg')[before]
  await expect.poll(() => a.core.answer(request)?.result).toBeGreaterThan(0)
  return a.core.answer(request).result as number
}

/** Every fresh message of B's account noticed, so that the badge starts from nothing. */
async function noticeAll(s: RealSession): Promise<void> {
  const rpc = s.core.rpc()
  const [{ id }] = s.accounts
  const fresh = await rpc.getFreshMsgs(id)
  const messages = fresh.length ? await rpc.getMessages(id, fresh) : {}
  const chats = new Set(Object.values(messages).map(m => (m as { chatId: number }).chatId))
  for (const chat of chats) await rpc.marknoticedChat(id, chat)
  expect(await rpc.getFreshMsgs(id)).toEqual([])
}

/** B's chat with A, once B's core has it. A stranger's contact is not one that lookup by
 * address finds, so a chat the address names in the chat list is taken as well. */
async function chatWith(b: RealSession, address: string): Promise<number> {
  const rpc = b.core.rpc()
  const [{ id }] = b.accounts
  let chat = 0
  await expect
    .poll(
      async () => {
        const contact = await rpc.lookupContactIdByAddr(id, address)
        const known = contact === null ? null : await rpc.getChatIdByContactId(id, contact)
        chat = known ?? (await rpc.getChatlistEntries(id, null, address, null))[0] ?? 0
        return chat
      },
      { timeout: DELIVERY },
    )
    .toBeGreaterThan(0)
  return chat
}

/** A joins B's invitation and the handshake runs to its end, so that both have an encrypted
 * chat with the other; returns A's and B's chat ids. */
async function joinedChats(a: RealSession, b: RealSession): Promise<[number, number]> {
  const [alice] = a.accounts
  const [bob] = b.accounts
  const rpcA = a.core.rpc()
  const rpcB = b.core.rpc()
  await rpcB.setConfig(bob.id, 'displayname', 'Bob')
  const [code] = await rpcB.getChatSecurejoinQrCodeSvg(bob.id, null)
  const chatA = await rpcA.secureJoin(alice.id, code)
  const [peer] = (await rpcA.getFullChatById(alice.id, chatA)).contactIds
  // B's confirmation, the handshake's last mail, has come in
  await expect.poll(async () => (await rpcA.getContact(alice.id, peer)).isVerified, { timeout: 2 * DELIVERY }).toBe(true)
  expect((await rpcA.getFullChatById(alice.id, chatA)).isEncrypted).toBe(true)
  let chatB: number | null = null
  await expect
    .poll(async () => {
      const [contact] = await rpcB.getContactIds(bob.id, 0, alice.user.address)
      chatB = contact === undefined ? null : await rpcB.getChatIdByContactId(bob.id, contact)
      return chatB
    })
    .toBeGreaterThan(0)
  return [chatA, chatB!]
}

const SEND_STRANGER_MAIL = `
import json, smtplib, ssl, sys
from email.message import EmailMessage
from email.utils import formatdate
a = json.loads(sys.argv[1])
tls = ssl.create_default_context()
tls.check_hostname = False
tls.verify_mode = ssl.CERT_NONE
m = EmailMessage()
m['From'] = a['from']
m['To'] = a['to']
m['Subject'] = 'your invoice'
m['Date'] = formatdate()
if 'html' in a:
    m.set_content(a['html'], subtype='html')
else:
    m.set_content(a['text'])
if 'file' in a:
    m.add_attachment(b'MZ\\x90\\x00', maintype='application', subtype='pdf', filename=a['file'])
with smtplib.SMTP(a['host'], a['port']) as s:
    s.starttls(context=tls)
    s.login(a['login'], a['password'])
    s.send_message(m)
`

/** A stranger's mail to the session's account, put on Postfix by another program; its chat
 * (a contact request) open. */
async function strangerMail(s: RealSession, mail: MailServer, content: { text?: string; html?: string; file?: string }): Promise<void> {
  const stranger = await mail.addUser()
  const [me] = s.accounts
  await s.page.getByTestId('main-screen').waitFor()
  const args = {
    host: mail.env.host,
    port: mail.env.ports.submission,
    login: stranger.login,
    password: stranger.password,
    from: stranger.address,
    to: me.user.address,
    ...content,
  }
  await promisify(execFile)('python3', ['-c', SEND_STRANGER_MAIL, JSON.stringify(args)])
  await row(s.page, await chatWith(s, stranger.address)).click()
}

describe.skipIf(unavailable !== null)('two real accounts chatting', () => {
  let browser: Browser
  let mail: MailServer
  beforeAll(async () => {
    ;[browser, mail] = await Promise.all([launchBrowser(), MailServer.start()])
  }, 120_000)
  afterAll(async () => {
    await browser?.close()
    await mail?.stop()
  })

  test('B, unfocused, gets one grouped notification titled with the chat; its click opens the chat at the first new message; the badge rises and falls', async () => {
    await withRealSession(browser, mail, { configured: 1 }, async a => {
      await withRealSession(browser, mail, { configured: 1, initScript: FOCUS_SWITCH }, async b => {
        const [alice] = a.accounts
        const [bob] = b.accounts
        await Promise.all([ready(a), ready(b)])
        await noticeAll(b)
        await expect.poll(() => badge(b)).toBe(0)
        // B has a chat with A: a stranger's chat would be a contact request, which announces
        // its first message only
        const known = await b.core.rpc().createContact(bob.id, alice.user.address, 'Alice')
        const chatB = await b.core.rpc().createChatByContactId(bob.id, known)
        await b.session.shoot('real-core-chat-b-before')

        // both messages wait on the server until B's core fetches, so that they come in one
        // fetch: the first flush after start
        await b.core.rpc().stopIo(bob.id)
        const chatA = await startChatByAddress(a, bob.user.address)
        expect(chatA).toBeGreaterThan(0)
        await a.session.shoot('real-core-chat-a-new-chat')
        await send(a, 'Shall we meet at the harbour?')
        await send(a, '👍')
        await a.session.shoot('real-core-chat-a-sent')
        await expect.poll(() => deliveredSafe(mail, bob.user), { timeout: DELIVERY }).toBe(2)
        expect(b.session.host.called('show_notification')).toEqual([])

        await b.core.rpc().startIo(bob.id)
        await expect.poll(() => b.session.host.called('show_notification').length, { timeout: DELIVERY }).toBe(1)
        expect(await chatWith(b, alice.user.address)).toBe(chatB)
        const { name } = await b.core.rpc().getBasicChatInfo(bob.id, chatB)
        const [shown] = b.session.host.called('show_notification')
        expect(shown.args).toMatchObject({ title: name, body: '2 new messages', chatId: chatB, messageId: 0, accountId: bob.id })
        await expect.poll(() => badge(b)).toBe(2)
        await row(b.page, chatB).waitFor()
        await b.session.shoot('real-core-chat-b-notified')

        // the click raises the window
        await setFocused(b.page, true)
        b.session.host.sendEvent({ event: 'notificationClick', data: { accountId: bob.id, chatId: chatB, msgId: 0 } })
        await expect.poll(() => heading(b.page).textContent()).toContain(name)
        const highlighted = list(b.page).locator('li.message-wrapper.highlight')
        await expect.poll(() => highlighted.textContent()).toContain('Shall we meet at the harbour?')
        await list(b.page).getByText('👍').waitFor()
        await expect.poll(() => badge(b)).toBe(0)
        expect(await b.core.rpc().getFreshMsgs(bob.id)).toEqual([])
        // the open chat's notifications are taken back
        expect(b.session.host.called('clear_notifications').map(c => c.args)).toContainEqual({ accountId: bob.id, chatId: chatB })
        // still one: nothing else was announced
        expect(b.session.host.called('show_notification')).toHaveLength(1)
        await b.session.shoot('real-core-chat-b-opened')
      })
    })
  }, 300_000)

  test('in a chat joined by invitation a draft outlives a chat switch and a reload; Ctrl+ArrowUp quotes past info messages; an edit by ArrowUp reaches B', async () => {
    await withRealSession(browser, mail, { configured: 1 }, async a => {
      await withRealSession(browser, mail, { configured: 1 }, async b => {
        const [alice] = a.accounts
        await Promise.all([ready(a), ready(b)])
        const [chatA, chatB] = await joinedChats(a, b)
        await row(a.page, chatA).click()
        await expect.poll(() => heading(a.page).textContent()).toContain('Bob')
        await list(a.page).waitFor()
        await send(a, 'first words')
        // a timer set and taken back: two info messages between the two texts
        const infos = list(a.page).locator('.info-message')
        const before = await infos.count()
        await a.core.rpc().setChatEphemeralTimer(alice.id, chatA, 3600)
        await a.core.rpc().setChatEphemeralTimer(alice.id, chatA, 0)
        await expect.poll(() => infos.count()).toBe(before + 2)
        const second = await send(a, 'second words')

        // messages sent in a burst carry times a little ahead of the clock, a draft the
        // clock's: typed before the clock catches up it would sort below them
        const { timestamp } = await a.core.rpc().getMessage(alice.id, second)
        await expect.poll(() => Date.now() / 1000, { timeout: 30_000 }).toBeGreaterThanOrEqual(timestamp)
        // switched away at once, long before the quiet period ends
        await composer(a.page).fill('half a thought')
        await a.page.locator('.chat-list-item').filter({ hasText: 'Device Messages' }).click()
        await expect.poll(() => heading(a.page).textContent()).toContain('Device Messages')
        await expect
          .poll(() => a.core.requests('misc_set_draft').filter(r => r.params[1] === chatA && a.core.answer(r)).map(r => r.params[2]))
          .toContainEqual('half a thought')
        await a.page.reload()
        await a.page.getByTestId('main-screen').waitFor()
        await expect.poll(() => row(a.page, chatA).locator('.summary-prefix.draft').count()).toBe(1)
        expect(await row(a.page, chatA).textContent()).toContain('half a thought')
        await a.session.shoot('real-core-chat-a-draft-in-list')
        await row(a.page, chatA).click()
        await expect.poll(() => composer(a.page).inputValue()).toBe('half a thought')
        await a.session.shoot('real-core-chat-a-draft-restored')

        await composer(a.page).fill('')
        const quote = a.page.getByTestId('composer-quote')
        await a.page.keyboard.press('Control+ArrowUp')
        await expect.poll(() => quote.textContent()).toContain('second words')
        await a.page.keyboard.press('Control+ArrowUp')
        await expect.poll(() => quote.textContent()).toContain('first words')
        await a.session.shoot('real-core-chat-a-quote')
        await a.page.keyboard.press('Escape')
        await quote.waitFor({ state: 'detached' })

        await a.page.keyboard.press('ArrowUp')
        const edit = a.page.locator('#composer-edit-textarea')
        await expect.poll(() => edit.inputValue()).toBe('second words')
        await a.session.shoot('real-core-chat-a-edit-mode')
        await edit.fill('second words, put better')
        await a.page.keyboard.press('Control+Enter')
        await expect.poll(() => a.core.requests('send_edit_request').map(r => [r.params[2], a.core.answer(r) !== undefined])).toEqual([['second words, put better', true]])
        expect(a.core.answer(a.core.requests('send_edit_request')[0]).error).toBeUndefined()

        await row(b.page, chatB).click()
        const edited = list(b.page).locator('.message-wrapper.incoming').filter({ hasText: 'second words, put better' })
        await edited.waitFor({ timeout: DELIVERY })
        expect(await edited.locator('.edited').textContent()).toBe('Edited')
        expect(await list(b.page).locator('.message-wrapper').filter({ hasText: 'first words' }).count()).toBe(1)
        await b.session.shoot('real-core-chat-b-edited')
      })
    })
    // the invitation's handshake is four mails before the chat's own
  }, 600_000)

  // A message to oneself has no recipient: the core announces it only as delivered, never
  // as changed, and the list still shows it at once.
  test('a note sent to Saved Messages shows in the open chat, the first and the next', async () => {
    await withRealSession(browser, mail, { configured: 1 }, async a => {
      const [alice] = a.accounts
      await ready(a)
      const self = await a.core.rpc().createChatByContactId(alice.id, 1)
      await row(a.page, self).click()
      await list(a.page).waitFor()
      await send(a, 'a first note')
      await send(a, 'a second note')
      await expect.poll(() => row(a.page, self).textContent()).toContain('a second note')
      await a.session.shoot('real-core-chat-saved-messages')
    })
  }, 300_000)

  test('a draft typed just before a reload is there after it', async () => {
    await withRealSession(browser, mail, { configured: 1 }, async a => {
      const [alice] = a.accounts
      const rpc = a.core.rpc()
      const chat = await openDoraChat(a)
      // reloaded long before the quiet period ends: what the leaving page sends can be cut
      // off with its socket
      await composer(a.page).fill('before the reload')
      await a.page.reload()
      await a.page.getByTestId('main-screen').waitFor()
      await expect.poll(async () => (await rpc.getDraft(alice.id, chat))?.text).toBe('before the reload')
      await expect.poll(() => row(a.page, chat).locator('.summary-prefix.draft').count()).toBe(1)
      await row(a.page, chat).click()
      await expect.poll(() => composer(a.page).inputValue()).toBe('before the reload')
      await a.session.shoot('real-core-chat-draft-after-reload')
    })
  }, 300_000)

  test("Reply in a message's menu closes the menu and what is typed next goes to the composer, under the quote", async () => {
    await withRealSession(browser, mail, { configured: 1 }, async a => {
      await openDoraChat(a)
      await list(a.page).waitFor()
      const id = await send(a, 'cake at five?')
      const bubble = list(a.page).locator(`[id="${id}"]`)
      await bubble.hover()
      await bubble.getByTestId('message-menu-button').click()
      await a.page.getByRole('menuitem', { name: 'Reply', exact: true }).click()
      await a.page.keyboard.type('yes, and tea')
      await expect.poll(() => composer(a.page).inputValue()).toBe('yes, and tea')
      expect(await a.page.getByRole('menu').count()).toBe(0)
      expect(await a.page.getByTestId('composer-quote').textContent()).toContain('cake at five?')
      await a.session.shoot('real-core-chat-reply-from-menu')
    })
  }, 300_000)

  test('text typed right after creating a group goes to the group, not to the chat before', async () => {
    await withRealSession(browser, mail, { configured: 1 }, async a => {
      const [alice] = a.accounts
      const rpc = a.core.rpc()
      const dora = await openDoraChat(a)
      await composer(a.page).focus()
      await a.page.keyboard.press('Control+n')
      await a.page.getByTestId('create-chat-group').click()
      await a.page.getByTestId('group-name').fill('Crew')
      // the new group's record waits, so that the typing surely falls while Dora's chat is shown
      const forGroup = (m: { id?: number; method?: string }) => !m.method && a.core.requests('get_full_chat_by_id').some(r => r.id === m.id && r.params[1] !== dora)
      a.core.hold(forGroup)
      await a.page.getByTestId('group-submit').click()
      await a.page.getByTestId('create-chat-dialog').waitFor({ state: 'detached' })
      await expect.poll(() => a.core.requests('get_full_chat_by_id').some(r => r.params[1] !== dora)).toBe(true)
      await a.page.keyboard.type('hello crew')
      expect(await heading(a.page).textContent()).toContain('Dora')
      a.core.release()
      await expect.poll(() => heading(a.page).textContent()).toContain('Crew')
      await expect.poll(() => composer(a.page).inputValue()).toBe('hello crew')
      const [created] = a.core.requests('create_group_chat')
      const group = a.core.answer(created).result as number
      await a.session.shoot('real-core-chat-typed-into-new-group')
      // leaving the group stores its draft; Dora's chat has none
      await row(a.page, dora).click()
      await expect.poll(() => heading(a.page).textContent()).toContain('Dora')
      await expect.poll(async () => (await rpc.getDraft(alice.id, group))?.text).toBe('hello crew')
      expect(await rpc.getDraft(alice.id, dora)).toBeNull()
      expect(await composer(a.page).inputValue()).toBe('')
    })
  }, 300_000)

  test('with background sync off the other account shows "⏻" and leaves the server; switching stops the old account', async () => {
    await withRealSession(browser, mail, { configured: 2, settings: { syncAllAccounts: true } }, async s => {
      const [first, second] = s.accounts
      await ready(s)
      await expect.poll(() => imapLoggedIn(mail, second.user), { timeout: DELIVERY }).toBe(true)
      const item = (id: number) => s.page.getByTestId(`account-item-${id}`)
      expect(await item(second.id).locator('.account-badge').filter({ hasText: '⏻' }).count()).toBe(0)

      await s.session.host.eventsReady()
      s.session.host.sendEvent({ event: 'showSettingsDialog' })
      const dialog = s.page.getByTestId('settings-dialog')
      await dialog.getByTestId('open-advanced').click()
      await dialog.getByTestId('setting-syncAllAccounts').locator('input').click()
      await expect.poll(() => s.session.host.settings.syncAllAccounts).toBe(false)
      await s.page.keyboard.press('Escape')
      await dialog.getByTestId('settings-page-main').waitFor()
      await s.page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })
      await expect.poll(() => item(second.id).locator('.account-badge').textContent()).toBe('⏻')
      await expect.poll(() => imapLoggedIn(mail, second.user), { timeout: DELIVERY }).toBe(false)
      expect(await imapLoggedIn(mail, first.user)).toBe(true)
      await s.session.shoot('real-core-chat-sync-off')

      await item(second.id).click()
      await expect.poll(() => s.core.requests('select_account').at(-1)?.params).toEqual([second.id])
      await expect.poll(() => item(first.id).locator('.account-badge').textContent()).toBe('⏻')
      await expect.poll(() => imapLoggedIn(mail, first.user), { timeout: DELIVERY }).toBe(false)
      await expect.poll(() => imapLoggedIn(mail, second.user), { timeout: DELIVERY }).toBe(true)
      expect(s.core.requests('stop_io').map(r => r.params)).toContainEqual([first.id])
      await s.session.shoot('real-core-chat-sync-off-switched')
    })
  }, 300_000)

  test("an HTML mail's table reads cell by cell", async () => {
    await withRealSession(browser, mail, { configured: 1 }, async s => {
      await strangerMail(s, mail, {
        html: '<html><body><table><tr><th>Item</th><th>Price</th></tr><tr><td>Tea</td><td>3</td></tr></table></body></html>',
      })
      const text = list(s.page).getByTestId('message-text').first()
      await text.waitFor({ timeout: DELIVERY })
      // the row may show before its text is filled in
      await expect.poll(() => text.innerText()).toMatch(/Item\s+Price\s+Tea\s+3/)
      await s.session.shoot('real-core-chat-html-table')
    })
  }, 300_000)

  test('a file name that hides its extension reads in its real order and does not open', async () => {
    await withRealSession(browser, mail, { configured: 1 }, async s => {
      await strangerMail(s, mail, {
        // shown as given, "invoiceexe.pdf"
        file: 'invoice\u2067pdf\u200f.\u200fexe\u2069',
        text: 'see https://example.org/\u202egpj.exe and more',
      })
      const file = list(s.page).getByTestId('attachment-file')
      await file.waitFor({ timeout: DELIVERY })
      const shown = {
        name: await file.locator('.name').textContent(),
        badge: await file.getByTestId('file-extension').textContent(),
        link: await list(s.page).locator('[data-testid="message-text"] a').first().textContent(),
      }
      await file.click()
      // refused, not asked about
      const dialog = s.page.locator('[data-testid="attachment-refused"], [data-testid="confirm-dialog"]')
      await dialog.waitFor()
      expect({ ...shown, dialog: await dialog.getAttribute('data-testid'), text: await dialog.textContent() }).toEqual({
        name: 'invoicepdf.exe',
        badge: 'exe',
        link: 'https://example.org/gpj.exe',
        dialog: 'attachment-refused',
        text: expect.stringContaining('"invoicepdf.exe"'),
      })
      await s.session.shoot('real-core-chat-stranger-file-refused')
      await s.page.keyboard.press('Escape')
      expect(s.session.host.called('open_path')).toEqual([])
    })
  }, 300_000)
})
