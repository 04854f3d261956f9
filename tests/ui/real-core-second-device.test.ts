// Moving an account to a second device between two real cores on one machine: host A, an
// account on the loopback Dovecot and Postfix with a chat and a message, offers it from its
// settings; host B, a fresh accounts folder, scans A's code with Chromium's fake camera and
// receives it. Both cores let the transfer use loopback addresses (the switch of
// avelin-rpc-ws), since only loopback joins them here. The code's text is read from the
// recorded traffic of A's page and drawn by qrencode for B's camera.
import { randomBytes } from 'node:crypto'
import { readdirSync, statSync, writeFileSync } from 'node:fs'
import { connect, createServer, type Server, type Socket } from 'node:net'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import type { Browser, Locator } from 'playwright-core'
import type { MessageData } from '../../shell/web/src/backend/generated'
import { launchBrowser } from './harness'
import { MailServer, mailServerUnavailable } from './mail-server'
import { QrPictures } from './qr-camera'
import { rpcWsProgram } from './real-core'
import { withRealSession, type RealSession } from './real-session'

const unavailable = mailServerUnavailable() ?? (rpcWsProgram() ? null : 'avelin-rpc-ws is not built')

const TEXT = 'See you at the station at nine'
const message = (extra: Partial<MessageData> = {}): MessageData => ({
  text: TEXT,
  html: null,
  viewtype: null,
  file: null,
  filename: null,
  location: null,
  overrideSenderName: null,
  quotedMessageId: null,
  quotedText: null,
  ...extra,
})

/** A's chat with a new contact and one message in it; returns the chat's id. */
async function seedChat(a: RealSession, extra: Partial<MessageData> = {}): Promise<number> {
  const [alice] = a.accounts
  const rpc = a.core.rpc()
  const bob = await a.mail.addUser()
  const contact = await rpc.createContact(alice.id, bob.address, 'Bob')
  const chat = await rpc.createChatByContactId(alice.id, contact)
  await rpc.sendMsg(alice.id, chat, message(extra))
  return chat
}

const stage = (dialog: Locator) => dialog.getByTestId('send-backup-stage').getAttribute('data-stage')

/** A opens the offer from its settings and shows the code; returns the dialog and the code's
 * text as A's core gave it to the page. */
async function offer(a: RealSession): Promise<{ dialog: Locator; code: string }> {
  await a.page.getByTestId('main-screen').waitFor()
  await a.session.host.eventsReady()
  a.session.host.sendEvent({ event: 'showSettingsDialog' })
  await a.page.getByTestId('settings-dialog').getByTestId('open-second-device').click()
  const dialog = a.page.getByTestId('send-backup-dialog')
  await dialog.waitFor()
  await a.session.shoot('real-core-second-device-offer-intro')
  await dialog.getByTestId('send-backup-continue').click()
  await expect.poll(() => stage(dialog), { timeout: 60_000 }).toBe('awaiting_scan')
  const image = dialog.locator('img.send-backup-qr')
  await expect.poll(() => image.evaluate(i => (i as HTMLImageElement).complete && (i as HTMLImageElement).naturalWidth > 0)).toBe(true)
  let code = ''
  await expect
    .poll(() => {
      const [request] = a.core.requests('get_backup_qr')
      code = (request && a.core.answer(request)?.result) ?? ''
      return code
    })
    .not.toBe('')
  expect(code).toMatch(/^AVBACKUP\d*:/)
  return { dialog, code }
}

/** B's welcome screen: "add as second device" opens the scanner, which reads the camera. */
async function scanOnWelcome(b: RealSession): Promise<Locator> {
  await b.page.getByTestId('welcome-dialog').waitFor()
  await b.session.host.eventsReady()
  await b.page.getByTestId('alternative-logins').click()
  await b.page.getByTestId('alternative-setups-dialog').getByRole('button', { name: 'Add as Second Device' }).click()
  const progress = b.page.getByTestId('receive-backup-progress-dialog')
  await progress.waitFor()
  await b.page.getByTestId('receive-backup-dialog').waitFor({ state: 'detached' })
  return progress
}

/**
 * A TCP relay on loopback to A's transfer port that stalls like a broken network: it passes
 * what B sends, and of what A sends only the first `pass` bytes; then A's side is no longer
 * read. When either side closes, both are closed.
 */
async function stallingRelay(target: string, pass: number): Promise<{ address: string; stalled: Promise<void>; close: () => void }> {
  const [host, port] = [target.slice(0, target.lastIndexOf(':')), Number(target.slice(target.lastIndexOf(':') + 1))]
  const sockets = new Set<Socket>()
  let stall!: () => void
  const stalled = new Promise<void>(r => (stall = r))
  const server: Server = createServer(inbound => {
    const outbound = connect(port, host)
    sockets.add(inbound).add(outbound)
    let passed = 0
    const end = () => {
      inbound.destroy()
      outbound.destroy()
    }
    for (const s of [inbound, outbound]) {
      s.on('error', end)
      s.on('close', end)
    }
    inbound.pipe(outbound)
    outbound.on('data', (chunk: Buffer) => {
      const room = pass - passed
      if (room > 0) inbound.write(chunk.subarray(0, room))
      passed += chunk.length
      if (passed >= pass) {
        outbound.pause()
        stall()
      }
    })
  })
  await new Promise<void>(r => server.listen(0, '127.0.0.1', r))
  const { port: own } = server.address() as { port: number }
  return {
    address: `127.0.0.1:${own}`,
    stalled,
    close: () => {
      for (const s of sockets) s.destroy()
      server.close()
    },
  }
}

/** The files below `dir` with their sizes, but for the database's own (it changes with any
 * write). */
function files(dir: string): string[] {
  return readdirSync(dir, { recursive: true, encoding: 'utf8' })
    .filter(p => !/(^|\/)av\.db(-wal|-shm)?$/.test(p) && statSync(join(dir, p), { throwIfNoEntry: false })?.isFile())
    .map(p => `${p} ${statSync(join(dir, p)).size}`)
    .sort()
}

describe.skipIf(unavailable !== null)('a second device receives the account on the real core', () => {
  let browser: Browser
  let mail: MailServer
  const pictures = new QrPictures()
  beforeAll(async () => {
    // both cores inherit it: their transfer may offer and dial loopback addresses
    process.env.AVELIN_P2P_ALLOW_LOOPBACK = '1'
    ;[browser, mail] = await Promise.all([launchBrowser(), MailServer.start()])
  }, 120_000)
  afterAll(async () => {
    delete process.env.AVELIN_P2P_ALLOW_LOOPBACK
    await browser?.close()
    await mail?.stop()
    pictures.remove()
  })

  test('B scans A\'s code, receives the account and opens on its chat; A\'s offer ends done', async () => {
    await withRealSession(browser, mail, { configured: 1 }, async a => {
      const [alice] = a.accounts
      const chat = await seedChat(a)
      const { dialog, code } = await offer(a)
      await a.session.shoot('real-core-second-device-offer-qr')
      // the answers to the offer and the receive wait for their pictures: each page has seen
      // the transfer's progress, but neither dialog ends before the test lets it
      const offered = a.core.requests('provide_backup')
      expect(offered.map(r => r.params)).toEqual([[alice.id]])
      a.core.hold(m => m.id === offered[0].id && !m.method)

      await pictures.withCamera(code, async camera => {
        await withRealSession(camera, mail, {}, async b => {
          b.core.hold(m => {
            const [receive] = b.core.requests('get_backup')
            return receive !== undefined && m.id === receive.id && !m.method
          })
          const progress = await scanOnWelcome(b)
          expect(b.core.requests('get_backup').map(r => r.params[1])).toEqual([code])
          const [receive] = b.core.requests('get_backup')
          await expect.poll(() => b.core.answer(receive), { timeout: 120_000 }).toBeDefined()
          expect(b.core.answer(receive).error).toBeUndefined()
          await expect.poll(() => progress.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('100')
          expect(await progress.getByTestId('receive-backup-status').textContent()).toBe('Transferring…')
          await b.session.shoot('real-core-second-device-receive-done')

          // A's page saw the other device take the offer
          await expect.poll(() => a.core.answer(offered[0]), { timeout: 60_000 }).toBeDefined()
          expect(a.core.answer(offered[0]).error).toBeUndefined()
          await expect.poll(() => stage(dialog)).toBe('transferring')
          expect(await dialog.getByText('Transferring…').isVisible()).toBe(true)
          await a.session.shoot('real-core-second-device-offer-transferring')

          b.core.release()
          await progress.waitFor({ state: 'detached' })
          await b.page.getByTestId('main-screen').waitFor()
          const [id] = await b.core.rpc().getAllAccountIds()
          expect(await b.core.rpc().getConfig(id, 'configured_addr')).toBe(alice.user.address)
          const row = b.page.locator(`.chat-list-item[data-chat-id="${chat}"]`)
          await expect.poll(() => row.textContent()).toContain('Bob')
          await row.click()
          const list = b.page.locator('#message-list[data-loaded="true"]')
          await list.getByText(TEXT).waitFor()
          await b.session.shoot('real-core-second-device-received')
        })
      })

      // the offer done, A's dialog closes and A's device chat says where the account went
      a.core.release()
      await dialog.waitFor({ state: 'detached' })
      await expect.poll(() => a.core.requests('stop_ongoing_process').map(r => r.params)).toContainEqual([alice.id])
      await a.page.locator('.chat-list-item').filter({ hasText: 'Profile transferred to your second device' }).waitFor()
      await a.session.shoot('real-core-second-device-offered')
    })
  }, 300_000)

  test('B cancelling mid-transfer stays on the welcome screen with no account; A\'s offer ends', async () => {
    const attachment = join(pictures.dir, 'photo-archive.bin')
    // far more than the relay passes, so that the transfer is cut inside the account's data
    writeFileSync(attachment, randomBytes(2 * 1024 * 1024))
    await withRealSession(browser, mail, { configured: 1 }, async a => {
      // the cut offer is logged as the failure it is
      a.session.expected.push('networked transfer failed')
      await seedChat(a, { file: attachment, filename: 'photo-archive.bin', viewtype: 'File' })
      const { dialog, code } = await offer(a)
      // B reaches A through the relay only
      const [scheme, node] = [code.slice(0, code.indexOf('{')), JSON.parse(code.slice(code.indexOf('{')))]
      const direct = (node.direct_addresses as string[]).find(d => d.startsWith('127.0.0.1:'))
      expect(direct).toBeDefined()
      const relay = await stallingRelay(direct!, 256 * 1024)
      try {
        const relayed = scheme + JSON.stringify({ ...node, direct_addresses: [relay.address] })
        await pictures.withCamera(relayed, async camera => {
          await withRealSession(camera, mail, {}, async b => {
            // the page made its first account before it showed the welcome screen, and then
            // starts it and selects it, which writes the accounts file once more
            await b.page.getByTestId('welcome-dialog').waitFor()
            await expect.poll(() => b.core.requests('select_account').some(r => b.core.answer(r))).toBe(true)
            const before = files(b.core.accountsDir)
            const progress = await scanOnWelcome(b)
            await relay.stalled
            await expect.poll(() => progress.getByTestId('receive-backup-status').textContent()).toBe('Transferring…')
            await b.session.shoot('real-core-second-device-receive-stalled')
            await progress.getByTestId('receive-backup-cancel').click()
            await progress.waitFor({ state: 'detached' })
            await b.page.getByTestId('welcome-dialog').waitFor()
            const rpc = b.core.rpc()
            await expect.poll(() => b.core.requests('stop_ongoing_process').length).toBeGreaterThan(0)
            const [receive] = b.core.requests('get_backup')
            await expect.poll(() => b.core.answer(receive)).toBeDefined()
            expect(b.core.answer(receive).error?.message).toContain('canceled')
            const ids = await rpc.getAllAccountIds()
            expect(ids).toHaveLength(1)
            expect(await rpc.isConfigured(ids[0])).toBe(false)
            expect(await rpc.getConfig(ids[0], 'configured_addr')).toBeNull()
            // nothing of A's account stayed behind: no blob, no part of the archive
            expect(files(b.core.accountsDir)).toEqual(before)
            await b.session.shoot('real-core-second-device-receive-cancelled')
          })
        })
        // the cut connection ends A's offer with its error, and the core's process is stopped
        await expect.poll(() => stage(dialog), { timeout: 90_000 }).toBe('error')
        expect(await dialog.locator('.send-backup-error').textContent()).toMatch(/^Error: /)
        // the core's last word on the offer: its progress back to nothing
        await expect.poll(() => dialog.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('0')
        await expect.poll(() => a.core.requests('stop_ongoing_process').length).toBeGreaterThan(0)
        await a.session.shoot('real-core-second-device-offer-ended')
      } finally {
        relay.close()
      }
    })
  }, 300_000)
})
