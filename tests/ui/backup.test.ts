// Moving an account to a second device and the backup export, against the scripted core:
// the offer opens from the settings, the receive from a scanned backup code, the export's
// progress from the settings' export. Each stage is kept as PNG in both themes and sizes.
import { execFileSync } from 'node:child_process'
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import type { Browser, Locator } from 'playwright-core'
import { configured, fresh, launchBrowser, Session, type SessionOptions } from './harness'
import { QrPictures } from './qr-camera'

let browser: Browser
beforeAll(async () => {
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
})

const CODE = 'AVBACKUP2:token-4f2a&node-addr-9d1c'
// a script in the core's picture must never run: the picture is only ever an image
const CANARY = '<script>window.top.__qrCanary = 1</script>'
const QR_SVG = execFileSync('qrencode', ['-t', 'SVG', '-o', '-', CODE], { encoding: 'utf8' }).replace('</svg>', CANARY + '</svg>')

const ALICE: SessionOptions['accounts'] = [[1, configured('alice@example.org', { config: { configured_addr: 'alice@example.org', displayname: 'Alice' } })]]

async function withSession(options: SessionOptions, body: (s: Session) => Promise<void>) {
  const session = await Session.open(browser, options)
  try {
    await session.host.eventsReady()
    await body(session)
    session.expectClean()
  } finally {
    await session.close()
  }
}

/**
 * Tabs through the dialog: the focus reaches it and never lands on the page behind it (past
 * the last button it may leave for the browser's own controls, as it does in any modal).
 */
async function expectFocusKept(s: Session, testId: string) {
  const places: string[] = []
  for (let i = 0; i < 4; i++) {
    await s.page.keyboard.press('Tab')
    places.push(
      await s.page.evaluate(id => {
        const active = document.activeElement
        if (!active || active === document.body) return 'none'
        return document.querySelector(`[data-testid="${id}"]`)!.contains(active) ? 'inside' : 'behind: ' + active.outerHTML.slice(0, 80)
      }, testId),
    )
  }
  expect(places).toContain('inside')
  expect(places.filter(p => p.startsWith('behind'))).toEqual([])
}

/** A click on the backdrop, away from any dialog. */
const clickOutside = (s: Session) => s.page.mouse.click(6, 6)

/** Two frames: whatever a click or key would have closed is gone by then. */
const settle = (s: Session) => s.page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))))

/** The core's offer: it runs until released or stopped, as the real one does. */
function scriptOffer(s: Session) {
  const offer: { finish?: () => void; fail?: (e: Error) => void; qrHeld?: Promise<void>; releaseQr?: () => void } = {}
  offer.qrHeld = new Promise<void>(r => (offer.releaseQr = r))
  s.core.handlers.set(
    'provide_backup',
    () =>
      new Promise<void>((resolve, reject) => {
        offer.finish = resolve
        offer.fail = reject
      }),
  )
  s.core.handlers.set('get_backup_qr_svg', async () => {
    await offer.qrHeld
    return QR_SVG
  })
  s.core.handlers.set('get_backup_qr', () => CODE)
  s.core.handlers.set('stop_ongoing_process', () => {
    offer.fail?.(new Error('Interrupted'))
  })
  return offer
}

async function openSendBackup(s: Session): Promise<Locator> {
  await s.page.getByTestId('main-screen').waitFor()
  s.host.sendEvent({ event: 'showSettingsDialog' })
  const settings = s.page.getByTestId('settings-dialog')
  await settings.getByTestId('open-second-device').click()
  await settings.waitFor({ state: 'detached' })
  const dialog = s.page.getByTestId('send-backup-dialog')
  await dialog.waitFor()
  return dialog
}

const stage = (dialog: Locator) => dialog.getByTestId('send-backup-stage').getAttribute('data-stage')

describe('offering this account to a second device', () => {
  test('explains, prepares, shows the code, copies it, transfers; cancel asks and stops the offer', async () => {
    await withSession({ accounts: ALICE, selected: 1 }, async s => {
      const offer = scriptOffer(s)
      const dialog = await openSendBackup(s)
      expect(await dialog.locator('.av-dialog-heading').textContent()).toBe('Add Second Device')
      expect(await dialog.boundingBox()).toMatchObject({ width: 680 })
      await expectFocusKept(s, 'send-backup-dialog')
      await s.axe()
      await s.shoot('send-backup-intro')
      await clickOutside(s)
      await settle(s)
      expect(await dialog.isVisible()).toBe(true)

      await dialog.getByTestId('send-backup-continue').click()
      await expect.poll(() => stage(dialog)).toBe('preparing')
      expect(await dialog.getByText('Preparing profile…').isVisible()).toBe(true)
      expect(await dialog.locator('.send-backup-steps li').count()).toBe(3)
      await expect.poll(() => s.core.requests('provide_backup').map(r => r.params)).toEqual([[1]])
      await s.shoot('send-backup-preparing')

      offer.releaseQr!()
      await expect.poll(() => stage(dialog)).toBe('awaiting_scan')
      const image = dialog.locator('img.send-backup-qr')
      await expect.poll(() => image.evaluate(i => (i as HTMLImageElement).complete && (i as HTMLImageElement).naturalWidth > 0)).toBe(true)
      expect(await image.getAttribute('src')).toMatch(/^blob:/)
      expect(await s.page.locator('svg#QRcode, svg script').count()).toBe(0)
      expect(await s.page.evaluate(() => (window as { __qrCanary?: number }).__qrCanary)).toBeUndefined()
      expect(await dialog.locator('.orvane-progress-bar').count()).toBe(0)
      await s.axe()
      await s.shoot('send-backup-qr')

      await dialog.getByTestId('backup-troubleshooting').click()
      await expect.poll(() => s.host.called('open_help_window').map(c => c.args.anchor)).toEqual(['multiclient'])

      await dialog.getByTestId('send-backup-copy').click()
      const alert = s.page.getByTestId('alert-dialog')
      await alert.waitFor()
      expect(await alert.textContent()).toContain('Copied to clipboard')
      expect(s.host.clipboard).toEqual([CODE])
      await alert.getByTestId('alert-ok').click()
      await alert.waitFor({ state: 'detached' })

      // with the code copied, the question warns that the copy becomes useless; no keeps it all
      await clickOutside(s)
      await settle(s)
      expect(await dialog.isVisible()).toBe(true)
      await s.page.keyboard.press('Escape')
      const abort = s.page.getByTestId('send-backup-abort')
      await abort.waitFor()
      expect(await abort.locator('.av-dialog-heading').textContent()).toBe('Stop adding the second device?')
      expect(await abort.textContent()).toContain('makes the QR code you copied useless')
      await expectFocusKept(s, 'send-backup-abort')
      await s.shoot('send-backup-abort-copied')
      // Escape on the question answers it, and only it
      await s.page.keyboard.press('Escape')
      await abort.waitFor({ state: 'detached' })
      await settle(s)
      expect(await stage(dialog)).toBe('awaiting_scan')
      const stopsBefore = s.core.requests('stop_ongoing_process').length

      // the other device scanned: the first progress replaces code and steps by the bar
      s.core.pushEvent(1, { kind: 'ImexProgress', progress: 250 })
      await expect.poll(() => stage(dialog)).toBe('transferring')
      expect(await image.count()).toBe(0)
      expect(await dialog.locator('.send-backup-steps').count()).toBe(0)
      expect(await dialog.getByTestId('send-backup-copy').count()).toBe(0)
      expect(await dialog.getByText('Transferring…').isVisible()).toBe(true)
      expect(await dialog.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('25')
      await s.shoot('send-backup-transferring')

      await dialog.getByTestId('send-backup-cancel').click()
      await abort.waitFor()
      await abort.getByRole('button', { name: 'Yes' }).click()
      await dialog.waitFor({ state: 'detached' })
      await expect.poll(() => s.core.requests('stop_ongoing_process').length).toBeGreaterThan(stopsBefore)
      expect(await s.page.locator('dialog[open]').count()).toBe(0)
    })
  })

  test('without a copy the question is the plain one; the offer done closes the dialog and stops the process', async () => {
    await withSession({ accounts: ALICE, selected: 1 }, async s => {
      const offer = scriptOffer(s)
      offer.releaseQr!()
      const dialog = await openSendBackup(s)
      await dialog.getByTestId('send-backup-continue').click()
      await expect.poll(() => stage(dialog)).toBe('awaiting_scan')
      await dialog.getByTestId('send-backup-cancel').click()
      const abort = s.page.getByTestId('send-backup-abort')
      await abort.waitFor()
      expect(await abort.locator('.av-dialog-heading').count()).toBe(0)
      expect(await abort.textContent()).toContain('Stop adding the second device?')
      await s.shoot('send-backup-abort')
      await abort.getByRole('button', { name: 'No' }).click()
      await abort.waitFor({ state: 'detached' })

      s.core.pushEvent(1, { kind: 'ImexProgress', progress: 1000 })
      await expect.poll(() => stage(dialog)).toBe('transferring')
      offer.finish!()
      await dialog.waitFor({ state: 'detached' })
      await expect.poll(() => s.core.requests('stop_ongoing_process').length).toBeGreaterThan(0)
    })
  })

  test('a failure shows its error below the steps; cancel then closes without asking', async () => {
    await withSession({ accounts: ALICE, selected: 1 }, async s => {
      s.expected.push('networked transfer failed')
      scriptOffer(s)
      s.core.handlers.set('get_backup_qr_svg', () => {
        throw new Error('Failed to get backup QR code: Backup provider did not start in time')
      })
      const dialog = await openSendBackup(s)
      await dialog.getByTestId('send-backup-continue').click()
      await expect.poll(() => stage(dialog)).toBe('error')
      expect(await dialog.locator('.send-backup-error').textContent()).toBe(
        'Error: Failed to get backup QR code: Backup provider did not start in time',
      )
      expect(await dialog.locator('.send-backup-steps li').count()).toBe(3)
      // the failed offer was stopped
      await expect.poll(() => s.core.requests('stop_ongoing_process').length).toBeGreaterThan(0)
      await s.shoot('send-backup-error')
      await s.page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })
      expect(await s.page.getByTestId('send-backup-abort').count()).toBe(0)
      const logged = s.host.logs.filter(l => l.level === 5).map(l => l.message)
      expect(logged.some(m => m.includes('networked transfer failed'))).toBe(true)
    })
  })

  test('closed before it starts, the dialog goes at once and still stops the process', async () => {
    await withSession({ accounts: ALICE, selected: 1 }, async s => {
      const dialog = await openSendBackup(s)
      await s.page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })
      await expect.poll(() => s.core.requests('stop_ongoing_process').map(r => r.params)).toEqual([[1]])
      expect(s.core.requests('provide_backup')).toHaveLength(0)
    })
  })
})

describe('scanning the code of the other device', () => {
  const INVITE = 'OPENPGP4FPR:9F4A2B1C7D3E#a=bob%40example.org&i=Kq3vT8xN&s=Wd2fLp9R'
  const pictures = new QrPictures()
  let pattern: Browser
  let codeCamera: Browser
  let inviteCamera: Browser
  beforeAll(async () => {
    ;[pattern, codeCamera, inviteCamera] = await Promise.all([
      launchBrowser({ fakeCamera: pictures.y4m(null) }),
      launchBrowser({ fakeCamera: pictures.y4m(CODE) }),
      launchBrowser({ fakeCamera: pictures.y4m(INVITE) }),
    ])
  })
  afterAll(async () => {
    await Promise.all([pattern, codeCamera, inviteCamera].map(b => b?.close()))
    pictures.remove()
  })

  /**
   * The welcome screen's way to a second device: the profile is cleared and the scanner opens.
   * A camera that shows a backup code at once may end the scanner before it could be seen, so
   * that body waits for what follows it instead (`seeScanner` false).
   */
  async function withScanner(camera: Browser, body: (s: Session, dialog: Locator) => Promise<void>, seeScanner = true) {
    const session = await Session.open(camera, { accounts: [[1, fresh()]], selected: 1 })
    session.core.qr[CODE] = { kind: 'backup2', auth_token: 'token-4f2a', node_addr: 'node-addr-9d1c' }
    session.core.qr[INVITE] = { kind: 'askVerifyContact', contact_id: 11, fingerprint: '9F4A2B1C7D3E', invitenumber: 'Kq3vT8xN', authcode: 'Wd2fLp9R' }
    session.core.handlers.set('get_backup', () => new Promise<void>(() => {}))
    try {
      await session.page.getByTestId('alternative-logins').click()
      await session.page.getByTestId('alternative-setups-dialog').getByRole('button', { name: 'Add as Second Device' }).click()
      const dialog = session.page.getByTestId('receive-backup-dialog')
      if (seeScanner) await dialog.waitFor()
      await body(session, dialog)
      session.expectClean()
    } finally {
      await session.close()
    }
  }
  const cameraRunning = (dialog: Locator) => expect.poll(() => dialog.getByTestId('qr-reader').getAttribute('data-ready')).toBe('true')

  test('opens from the welcome screen with the camera; Escape and an outside click close it', async () => {
    await withScanner(pattern, async (s, dialog) => {
      await expect.poll(() => s.core.requests('batch_set_config').map(r => r.params)).toEqual([[1, { selfavatar: null, displayname: null }]])
      expect(await dialog.locator('.av-dialog-heading').textContent()).toBe('Add as Second Device')
      expect(await dialog.textContent()).toContain('choose "Add Second Device" and scan the QR code shown there')
      await cameraRunning(dialog)
      await expectFocusKept(s, 'receive-backup-dialog')
      await s.shoot('receive-backup-scan')
      await dialog.getByTestId('backup-troubleshooting').click()
      await expect.poll(() => s.host.called('open_help_window').map(c => c.args.anchor)).toEqual(['multiclient'])
      await s.page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })

      await s.page.getByTestId('alternative-logins').click()
      await s.page.getByTestId('alternative-setups-dialog').getByRole('button', { name: 'Add as Second Device' }).click()
      await dialog.waitFor()
      await clickOutside(s)
      await dialog.waitFor({ state: 'detached' })
    })
  })

  test('a backup code in front of the camera starts the receive, once, and the scanner goes', async () => {
    await withScanner(codeCamera, async (s, dialog) => {
      const progress = s.page.getByTestId('receive-backup-progress-dialog')
      await progress.waitFor()
      await dialog.waitFor({ state: 'detached' })
      await expect.poll(() => s.core.requests('get_backup').map(r => r.params)).toEqual([[1, CODE]])
      // the camera saw the code many times; it was processed once
      expect(s.core.requests('check_qr')).toHaveLength(1)
    }, false)
  })

  test('any other code is refused here', async () => {
    await withScanner(inviteCamera, async (s, dialog) => {
      const alert = s.page.getByTestId('alert-dialog')
      await alert.waitFor()
      expect(await alert.textContent()).toContain('This code cannot be used here.')
      await alert.getByTestId('alert-ok').click()
      await dialog.waitFor({ state: 'detached' })
      expect(s.core.requests('get_backup')).toHaveLength(0)
      expect(s.core.requests('secure_join')).toHaveLength(0)
    })
  })
})

describe('receiving an account from another device', () => {
  async function scanCode(s: Session) {
    s.core.qr[CODE] = { kind: 'backup2', auth_token: 'token-4f2a', node_addr: 'node-addr-9d1c' }
    s.host.sendEvent({ event: 'deepLinkOpened', data: CODE })
    const dialog = s.page.getByTestId('receive-backup-progress-dialog')
    await dialog.waitFor()
    return dialog
  }
  const status = (dialog: Locator) => dialog.getByTestId('receive-backup-status').textContent()

  test('a scanned code connects, hints after a while without progress, transfers and opens the account', async () => {
    await withSession({ accounts: [[1, fresh()]], selected: 1 }, async s => {
      let finish!: () => void
      s.core.handlers.set(
        'get_backup',
        ([id], c) =>
          new Promise<void>(resolve => {
            finish = () => {
              Object.assign(c.account(id), configured('alice@example.org'))
              resolve()
            }
          }),
      )
      await s.page.getByTestId('welcome-dialog').waitFor()
      const dialog = await scanCode(s)
      await expect.poll(() => s.core.requests('get_backup').map(r => r.params)).toEqual([[1, CODE]])
      expect(await dialog.locator('.av-dialog-heading').textContent()).toBe('Add as Second Device')
      expect(await status(dialog)).toBe('Connecting…')
      await expectFocusKept(s, 'receive-backup-progress-dialog')
      await clickOutside(s)
      await settle(s)
      expect(await dialog.isVisible()).toBe(true)
      await s.axe()
      await s.shoot('receive-backup-connecting')

      // the hint comes by itself once no progress has come for a while
      const slow = dialog.getByTestId('receive-backup-slow')
      await slow.waitFor({ timeout: 30_000 })
      expect(await slow.textContent()).toContain('Connecting takes longer than expected')
      await s.shoot('receive-backup-slow')

      s.core.pushEvent(1, { kind: 'ImexProgress', progress: 400 })
      await expect.poll(() => status(dialog)).toBe('Transferring…')
      expect(await slow.count()).toBe(0)
      expect(await dialog.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('40')
      await s.shoot('receive-backup-transferring')

      await dialog.getByTestId('backup-troubleshooting').click()
      await expect.poll(() => s.host.called('open_help_window').map(c => c.args.anchor)).toEqual(['multiclient'])

      finish()
      await dialog.waitFor({ state: 'detached' })
      await s.page.getByTestId('main-screen').waitFor()
    })
  })

  test('a failed receive shows the error and stays until cancelled, which stops the process', async () => {
    await withSession({ accounts: [[1, fresh()]], selected: 1 }, async s => {
      s.core.handlers.set('get_backup', () => {
        throw new Error('Connection to the other device lost')
      })
      await s.page.getByTestId('welcome-dialog').waitFor()
      const dialog = await scanCode(s)
      const error = dialog.locator('.receive-backup-error')
      await error.waitFor()
      expect(await error.textContent()).toBe('Error: Connection to the other device lost')
      expect(await dialog.locator('.orvane-progress-bar.intent-danger').count()).toBe(1)
      await clickOutside(s)
      await settle(s)
      expect(await dialog.isVisible()).toBe(true)
      await s.shoot('receive-backup-error')
      await dialog.getByTestId('receive-backup-cancel').click()
      await dialog.waitFor({ state: 'detached' })
      expect(s.core.requests('stop_ongoing_process').map(r => r.params)).toEqual([[1]])
      await s.page.getByTestId('welcome-dialog').waitFor()
    })
  })

  test('Escape cancels a running receive: the core stops and the account stays as it was', async () => {
    await withSession({ accounts: [[1, fresh()]], selected: 1 }, async s => {
      let fail!: (e: Error) => void
      s.core.handlers.set('get_backup', () => new Promise<void>((_r, reject) => (fail = reject)))
      s.core.handlers.set('stop_ongoing_process', () => fail(new Error('Interrupted')))
      await s.page.getByTestId('welcome-dialog').waitFor()
      const dialog = await scanCode(s)
      await s.page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })
      await expect.poll(() => s.core.requests('stop_ongoing_process').length).toBe(1)
      await settle(s)
      expect(s.core.account(1).configured).toBe(false)
      await s.page.getByTestId('welcome-dialog').waitFor()
    })
  })

  test('a backup code scanned on a configured account is refused: it is meant for a new device', async () => {
    await withSession({ accounts: ALICE, selected: 1 }, async s => {
      await s.page.getByTestId('main-screen').waitFor()
      s.core.qr[CODE] = { kind: 'backup2', auth_token: 'token-4f2a', node_addr: 'node-addr-9d1c' }
      s.host.sendEvent({ event: 'deepLinkOpened', data: CODE })
      const alert = s.page.getByTestId('alert-dialog')
      await alert.waitFor()
      expect(await alert.textContent()).toContain('Use it on a device that has no profile yet.')
      await alert.getByTestId('alert-ok').click()
      await alert.waitFor({ state: 'detached' })
      expect(s.core.requests('get_backup')).toHaveLength(0)
      expect(await s.page.getByTestId('receive-backup-progress-dialog').count()).toBe(0)
    })
  })
})

describe('the progress of a backup export', () => {
  async function startExport(s: Session) {
    await s.page.getByTestId('main-screen').waitFor()
    s.host.sendEvent({ event: 'showSettingsDialog' })
    const settings = s.page.getByTestId('settings-dialog')
    await settings.getByTestId('open-chats-and-media').click()
    s.host.dialogAnswers.push(['/home/test/backups'])
    await settings.getByTestId('export-backup').click()
    await s.page.getByTestId('confirm-dialog').getByRole('button', { name: 'Start Backup' }).click()
    const dialog = s.page.getByTestId('export-progress-dialog')
    await dialog.waitFor()
    return dialog
  }

  test('follows the progress, ignores outside clicks, hides on Escape while the export runs, and goes when it ends', async () => {
    await withSession({ accounts: ALICE, selected: 1 }, async s => {
      let finish!: () => void
      s.core.handlers.set('export_backup', () => new Promise<void>(r => (finish = r)))
      const dialog = await startExport(s)
      expect(await dialog.locator('.av-dialog-heading').textContent()).toBe('Export Backup')
      s.core.pushEvent(1, { kind: 'ImexProgress', progress: 600 })
      await expect.poll(() => dialog.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('60')
      await expectFocusKept(s, 'export-progress-dialog')
      await clickOutside(s)
      await settle(s)
      expect(await dialog.isVisible()).toBe(true)
      await s.axe()
      await s.shoot('export-progress')

      await s.page.keyboard.press('Escape')
      await expect.poll(() => dialog.isVisible()).toBe(false)
      // hidden, not gone: the export goes on and nothing was stopped
      expect(await dialog.count()).toBe(1)
      expect(s.core.requests('stop_ongoing_process')).toHaveLength(0)
      finish()
      await dialog.waitFor({ state: 'detached' })
    })
  })

  test('cancel stops the export and closes the progress', async () => {
    await withSession({ accounts: ALICE, selected: 1 }, async s => {
      // the stopped export reports its end as a failure, which is logged
      s.expected.push('backup-export failed')
      let fail!: (e: Error) => void
      s.core.handlers.set('export_backup', () => new Promise<void>((_r, reject) => (fail = reject)))
      s.core.handlers.set('stop_ongoing_process', () => fail(new Error('Interrupted')))
      const dialog = await startExport(s)
      await dialog.getByTestId('export-progress-cancel').click()
      await dialog.waitFor({ state: 'detached' })
      expect(s.core.requests('stop_ongoing_process').map(r => r.params)).toEqual([[1]])
      await expect.poll(() => s.host.logs.some(l => l.level === 5 && l.message.includes('backup-export failed'))).toBe(true)
    })
  })
})
