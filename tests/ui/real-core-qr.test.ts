// Joining by QR code between two real accounts, each on a core of its own and configured on
// the loopback Dovecot and Postfix: A shows its invitation, whose text is read from the
// recorded answer of A's core; B's browser plays that code through Chromium's fake camera.
// B scans it from the new-chat dialog, confirms, and the handshake runs as mail between the
// two cores; the pages are watched until each shows the other as verified. The handshake's
// mails take their time on a loaded machine, so every wait is on a condition, with wide bounds.
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { launchBrowser } from './harness'
import { MailServer } from './mail-server'
import { QrPictures } from './qr-camera'
import { realCoreUnavailable, withRealSession, type RealSession } from './real-session'

const unavailable = realCoreUnavailable()

// each step of the handshake is a mail through Postfix and Dovecot to the other core
const HANDSHAKE = 240_000
const TEXT = 'the ferry leaves at dawn'

/** The own invitation from the search field's QR button, as the page got it from the core. */
async function showOwnCode(s: RealSession): Promise<string> {
  await s.page.getByTestId('search-qr').locator('button').click()
  const dialog = s.page.getByTestId('qr-code-dialog')
  await dialog.waitFor()
  const image = dialog.getByTestId('qr-image')
  await expect.poll(() => image.evaluate(i => (i as HTMLImageElement).complete && (i as HTMLImageElement).naturalWidth > 0), { timeout: 30_000 }).toBe(true)
  const [request] = s.core.requests('get_chat_securejoin_qr_code_svg')
  expect(request.params).toEqual([s.accounts[0].id, null])
  const [code] = s.core.answer(request).result as [string, string]
  return code
}

/** The progress values of the handshake's `kind` of event that the page received. */
const progress = (s: RealSession, kind: 'SecurejoinJoinerProgress' | 'SecurejoinInviterProgress') =>
  s.core.traffic.filter(t => t.direction === 'out' && t.message.result?.event?.kind === kind).map(t => t.message.result.event.progress as number)

/** The scanner from the new-chat dialog: it opens on its scan tab. */
async function openScanner(page: Page): Promise<void> {
  await page.locator('.new-chat-button').click()
  await page.getByTestId('create-chat-qr').click()
  await page.getByTestId('qr-code-dialog').waitFor()
  expect(await page.getByTestId('qr-tab-scan').getAttribute('aria-selected')).toBe('true')
}

/** The open chat's heading names `name`; its profile then says, once the core has verified
 * the contact (the profile reloads on every contact change), that the user verified it. */
async function expectVerifiedChat(s: RealSession, name: string, shot: string): Promise<void> {
  await expect.poll(() => s.page.locator('#chat-section-heading').textContent(), { timeout: HANDSHAKE }).toContain(name)
  await s.page.locator('#message-list[data-loaded="true"]').waitFor()
  await s.page.getByTestId('chat-heading-button').click()
  const profile = s.page.getByTestId('view-profile-dialog')
  await profile.waitFor()
  await expect.poll(() => profile.getByTestId('profile-verification').textContent(), { timeout: HANDSHAKE }).toContain('Introduced by me')
  await s.session.shoot(`${shot}-profile`)
  await s.page.keyboard.press('Escape')
  await profile.waitFor({ state: 'detached' })
  await s.session.shoot(shot)
}

describe.skipIf(unavailable !== null)('joining by QR code between two real accounts', () => {
  let browser: Browser
  let mail: MailServer
  const pictures = new QrPictures()
  beforeAll(async () => {
    ;[browser, mail] = await Promise.all([launchBrowser(), MailServer.start()])
  }, 120_000)
  afterAll(async () => {
    await browser?.close()
    await mail?.stop()
    pictures.remove()
  })

  test("B scans A's invitation, the question names A, and both end with a verified chat", async () => {
    await withRealSession(browser, mail, { configured: 1 }, async a => {
      const [alice] = a.accounts
      await a.core.rpc().setConfig(alice.id, 'displayname', 'Alice')
      await a.page.getByTestId('main-screen').waitFor()
      const code = await showOwnCode(a)
      expect(code).toMatch(/^https:\/\/i\.avelin\.chat\/#[0-9A-F]{40}&/)
      expect(new URLSearchParams(code.slice(code.indexOf('&'))).get('n')).toBe('Alice')
      await a.session.shoot('real-core-qr-invitation')
      await a.page.keyboard.press('Escape')
      await a.page.getByTestId('qr-code-dialog').waitFor({ state: 'detached' })

      await pictures.withCamera(code, async camera => {
        await withRealSession(camera, mail, { configured: 1 }, async b => {
          const [bob] = b.accounts
          const rpc = b.core.rpc()
          await rpc.setConfig(bob.id, 'displayname', 'Bob')
          await b.page.getByTestId('main-screen').waitFor()
          await openScanner(b.page)
          const confirm = b.page.getByTestId('confirm-dialog')
          await expect.poll(() => confirm.textContent(), { timeout: 60_000 }).toContain('Chat with Alice?')
          expect(b.core.requests('check_qr').map(r => r.params)).toEqual([[bob.id, code]])
          await b.session.shoot('real-core-qr-confirm')
          await confirm.getByRole('button', { name: 'OK' }).click()
          await b.page.getByTestId('qr-code-dialog').waitFor({ state: 'detached' })

          const [join] = b.core.requests('secure_join')
          expect(join.params).toEqual([bob.id, code])
          await expect.poll(() => b.core.answer(join), { timeout: 60_000 }).toBeDefined()
          const chat = b.core.answer(join).result as number
          expect(chat).toBeGreaterThan(9)
          // the chat the join returned opens at once, before the handshake has gone anywhere
          await expect.poll(() => b.core.requests('get_full_chat_by_id').map(r => r.params[1])).toContain(chat)
          await expectVerifiedChat(b, 'Alice', 'real-core-qr-joined')
          // B's core went on to the end: A's confirmation came in after B's request
          await expect.poll(() => progress(b, 'SecurejoinJoinerProgress'), { timeout: HANDSHAKE }).toEqual([400, 1000])
          const [peer] = (await rpc.getFullChatById(bob.id, chat)).contactIds
          expect(await rpc.getContact(bob.id, peer)).toMatchObject({ address: alice.user.address, isVerified: true, verifierId: 1 })

          // A's side: the chat with B appears in A's list once B's request has come in
          const row = a.page.locator('.chat-list-item').filter({ hasText: 'Bob' })
          await row.waitFor({ timeout: HANDSHAKE })
          await row.click()
          await expectVerifiedChat(a, 'Bob', 'real-core-qr-inviter')
          expect(progress(a, 'SecurejoinInviterProgress')).toEqual([1000])
          const contacts = await a.core.rpc().getContactIds(alice.id, 0, bob.user.address)
          expect(contacts).toHaveLength(1)
          expect(await a.core.rpc().getContact(alice.id, contacts[0])).toMatchObject({ address: bob.user.address, isVerified: true, verifierId: 1 })
        })
      })
    })
  }, 900_000)

  test('plain text shown to the camera opens the copy dialog', async () => {
    await pictures.withCamera(TEXT, async camera => {
      await withRealSession(camera, mail, { configured: 1 }, async b => {
        await b.page.getByTestId('main-screen').waitFor()
        await openScanner(b.page)
        const copy = b.page.getByTestId('copy-content-dialog')
        await expect.poll(() => copy.textContent(), { timeout: 60_000 }).toContain(TEXT)
        expect(await copy.textContent()).toContain('Scanned text:')
        const [check] = b.core.requests('check_qr')
        expect(check.params).toEqual([b.accounts[0].id, TEXT])
        expect(b.core.answer(check).result).toEqual({ kind: 'text', text: TEXT })
        await b.page.getByTestId('qr-code-dialog').waitFor({ state: 'detached' })
        await b.session.shoot('real-core-qr-text')
      })
    })
  }, 300_000)
})
