// The proxy and relay dialogs on the real core, against the loopback Dovecot and Postfix: a
// proxy added in the dialog carries the account's connections (a loopback SOCKS5 server
// with a login sees them), and a relay added from a scanned login code is made the default
// and the first one deleted. What reaches the core is read back from the core itself.
import { spawn, type ChildProcess } from 'node:child_process'
import { connect, createServer } from 'node:net'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import type { Browser, Locator } from 'playwright-core'
import { launchBrowser } from './harness'
import { MailServer, mailServerUnavailable, type MailUser } from './mail-server'
import { rpcWsProgram } from './real-core'
import { withRealSession, type RealSession } from './real-session'

const unavailable = mailServerUnavailable() ?? (rpcWsProgram() ? null : 'avelin-rpc-ws is not built')

const freePort = () =>
  new Promise<number>((resolve, reject) => {
    const server = createServer()
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number }
      server.close(() => resolve(port))
    })
  })

/** microsocks on loopback with a login; `log` collects the connections it makes. */
async function startSocks(): Promise<{ url: string; log: () => string; stop: () => void }> {
  const port = await freePort()
  let out = ''
  const child: ChildProcess = spawn('microsocks', ['-i', '127.0.0.1', '-p', String(port), '-u', 'u', '-P', 'pw'], { stdio: ['ignore', 'pipe', 'pipe'] })
  child.stdout!.on('data', chunk => (out += String(chunk)))
  child.stderr!.on('data', chunk => (out += String(chunk)))
  // ready once it takes a connection
  await expect
    .poll(
      () =>
        new Promise<boolean>(resolve => {
          const probe = connect(port, '127.0.0.1')
          probe.once('connect', () => {
            probe.destroy()
            resolve(true)
          })
          probe.once('error', () => resolve(false))
        }),
    )
    .toBe(true)
  return { url: `socks5://u:pw@127.0.0.1:${port}`, log: () => out, stop: () => child.kill() }
}

/** A login code for `user` on the loopback servers, with nothing the core refuses in a code. */
function loginCode(mail: MailServer, user: MailUser): string {
  const { host, ports } = mail.env
  const q = new URLSearchParams({ p: user.password, v: '1', ih: host, ip: String(ports.imap), is: 'starttls', sh: host, sp: String(ports.submission), ss: 'starttls' })
  return `AVLOGIN:${user.address}?${q}`
}

async function openAdvanced(s: RealSession): Promise<Locator> {
  await s.page.getByTestId('main-screen').waitFor()
  await s.session.host.eventsReady()
  s.session.host.sendEvent({ event: 'showSettingsDialog' })
  const settings = s.page.getByTestId('settings-dialog')
  await settings.getByTestId('open-advanced').click()
  await settings.getByTestId('settings-page-advanced').waitFor()
  return settings
}

describe.skipIf(unavailable !== null)('proxy and relays on the real core', () => {
  let browser: Browser
  let mail: MailServer
  beforeAll(async () => {
    ;[browser, mail] = await Promise.all([launchBrowser(), MailServer.start()])
    // a relay from a code is checked strictly: the core trusts the loopback servers' test CA
    // (its TLS takes the default verify paths, which this names)
    process.env.SSL_CERT_FILE = join(mail.dir, 'tls', 'ca.crt')
  }, 120_000)
  afterAll(async () => {
    delete process.env.SSL_CERT_FILE
    await browser?.close()
    await mail?.stop()
  })

  test('a SOCKS5 proxy added in the dialog carries the connections; its login stays off the screen', async () => {
    const socks = await startSocks()
    try {
      await withRealSession(browser, mail, { configured: 1 }, async s => {
        const [alice] = s.accounts
        const settings = await openAdvanced(s)
        await settings.getByTestId('open-proxy').click()
        const dialog = s.page.getByTestId('proxy-dialog')
        await dialog.locator('#proxy-url').fill(socks.url)
        await dialog.getByTestId('proxy-add').click()
        const port = socks.url.split(':').at(-1)
        const row = dialog.getByTestId('proxy-row')
        await expect.poll(() => row.textContent()).toBe(`•••@127.0.0.1:${port}socks5 · Connected`)
        const rpc = s.core.rpc()
        // the row shows the account's connectivity, which may still be that of the direct
        // connection while the save is under way
        await expect
          .poll(() => rpc.batchGetConfig(alice.id, ['proxy_enabled', 'proxy_url']))
          .toEqual({ proxy_enabled: '1', proxy_url: socks.url })
        // the account's mail connections went through the proxy once the dialog rebuilt them
        await expect.poll(() => socks.log()).toContain(`${mail.env.host}:${mail.env.ports.imap}`)
        expect(await s.page.evaluate(() => document.body.innerHTML)).not.toContain('u:pw')
        await s.session.shoot('real-core-proxy-connected')

        await dialog.getByTestId('proxy-switch').locator('input').click()
        await expect.poll(() => rpc.getConfig(alice.id, 'proxy_enabled')).toBe('0')
        expect(await rpc.getConfig(alice.id, 'proxy_url')).toBe(socks.url)
      })
    } finally {
      socks.stop()
    }
  })

  test('a relay from a scanned login code is added, made the default, and the first one deleted', async () => {
    const bob = await mail.addUser()
    await withRealSession(browser, mail, { configured: 1 }, async s => {
      // no camera here: the scanner says so in the log and is used through its paste button
      s.session.expected.push('could not start the camera')
      const [alice] = s.accounts
      const rpc = s.core.rpc()
      const settings = await openAdvanced(s)
      await settings.getByTestId('open-transports').click()
      const dialog = s.page.getByTestId('transports-dialog')
      const rows = dialog.getByTestId('transport-row')
      const domain = alice.user.address.split('@')[1]
      await expect.poll(() => rows.allTextContents()).toEqual([`${domain} (Default)${alice.user.address.split('@')[0]}`])

      await dialog.getByTestId('transport-add').click()
      s.session.host.clipboard.push(loginCode(mail, bob))
      await s.page.getByTestId('qr-scan-paste').click()
      const ask = s.page.getByTestId('add-transport-dialog')
      await expect.poll(() => ask.locator('p').textContent()).toContain(`Add this relay?\n ${bob.address}`)
      await ask.getByTestId('confirm-ok').click()
      await ask.waitFor({ state: 'detached', timeout: 60_000 })
      await expect.poll(() => rows.count()).toBe(2)
      expect((await rpc.listTransports(alice.id)).map(t => t.addr)).toEqual([alice.user.address, bob.address])
      await s.session.shoot('real-core-transports-added')

      await dialog.getByText(bob.address.split('@')[0], { exact: true }).click()
      await expect.poll(() => rpc.getConfig(alice.id, 'configured_addr')).toBe(bob.address)
      await expect.poll(() => rows.nth(1).textContent()).toContain('(Default)')

      await dialog.getByRole('button', { name: `Delete ${alice.user.address}` }).click()
      await s.page.getByTestId('confirm-dialog').getByTestId('confirm-ok').click()
      await expect.poll(() => rows.count()).toBe(1)
      expect((await rpc.listTransports(alice.id)).map(t => t.addr)).toEqual([bob.address])
      await s.session.shoot('real-core-transports-default-deleted')
    })
  })
})
