// The QR code dialogs against the scripted core, with Chromium's fake camera playing a code
// drawn by qrencode: the own invitation (from the search field and the group view), the scan
// tab from the new-chat dialog, the onboarding's scanner, pictures and the clipboard. A probe
// around the page's Worker counts the frames in flight and can hold them back, so that a close
// during a decode is deterministic. Each dialog is kept as PNG.
import { execFileSync } from 'node:child_process'
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import type { Browser } from 'playwright-core'
import { configured, fresh, launchBrowser, Session, type SessionOptions } from './harness'
import { ChatFixture } from './chats-fixture'
import { MessageFixture } from './messages-fixture'
import { ContactFixture, type FixtureContact, type FixtureGroup } from './contacts-fixture'
import { QrPictures } from './qr-camera'

// the invitation link form of this system, as the core writes it
const INVITE = 'https://i.avelin.chat/#9F4A2B1C7D3E&a=bob%40example.org&n=Bob&i=Kq3vT8xN&s=Wd2fLp9R'
const OWN_INVITE = 'https://i.avelin.chat/#1A2B3C4D5E6F&a=alice%40example.org&n=alice&i=Xy7uQ2mP&s=Hb4nR6tZ'
const TEXT = 'the sea is calm tonight'
const BOB: FixtureContact = { id: 11, address: 'bob@example.org', name: 'Bob' }
const TEAM: FixtureGroup = { id: 300, name: 'Team', chatType: 'Group', isEncrypted: true, members: [1, 11], past: [] }

// Counts what each worker was sent and answered; with __holdQrDecodes set, images are kept
// back from the worker (the page sees them in flight) until __releaseQrDecodes.
const WORKER_PROBE = `(() => {
  const Base = window.Worker
  const stats = (window.__qrWorkers = [])
  const held = []
  window.__releaseQrDecodes = () => { window.__holdQrDecodes = false; for (const [w, m, t] of held.splice(0)) Base.prototype.postMessage.call(w, m, t) }
  window.Worker = class extends Base {
    constructor(url, options) {
      super(url, options)
      const s = { url: String(url), posted: 0, answered: 0, maxInFlight: 0, inFlightAtEnd: null }
      stats.push(s)
      this.__stats = s
      this.addEventListener('message', () => { s.answered++ })
    }
    postMessage(message, transfer) {
      const s = this.__stats
      s.posted++
      s.maxInFlight = Math.max(s.maxInFlight, s.posted - s.answered)
      if (window.__holdQrDecodes) held.push([this, message, transfer])
      else super.postMessage(message, transfer)
    }
    terminate() {
      this.__stats.inFlightAtEnd = this.__stats.posted - this.__stats.answered
      super.terminate()
    }
  }
})()`

type WorkerStats = { url: string; posted: number; answered: number; maxInFlight: number; inFlightAtEnd: number | null }
const workers = (s: Session) => s.page.evaluate(() => (window as unknown as { __qrWorkers: WorkerStats[] }).__qrWorkers)

const pictures = new QrPictures()
// the core's invitation card: a real code, with a script and a handler that must never run
const svgCanary = (text: string) =>
  execFileSync('qrencode', ['-t', 'SVG', '-m', '2', '-o', '-', text], { encoding: 'utf8' })
    .replace(/<svg /, `<svg onload="window.__svgRan = 'onload'" `)
    .replace(/<\/svg>\s*$/, `<script>window.__svgRan = 'script'</script></svg>\n`)

let pattern: Browser
let inviteCamera: Browser
let textCamera: Browser
let twoCameras: Browser
let noCamera: Browser
beforeAll(async () => {
  const patternFile = pictures.y4m(null)
  ;[pattern, inviteCamera, textCamera, twoCameras, noCamera] = await Promise.all([
    launchBrowser({ fakeCamera: patternFile }),
    launchBrowser({ fakeCamera: pictures.y4m(INVITE) }),
    launchBrowser({ fakeCamera: pictures.y4m(TEXT) }),
    launchBrowser({ cameras: 2 }),
    launchBrowser(),
  ])
})
afterAll(async () => {
  await Promise.all([pattern, inviteCamera, textCamera, twoCameras, noCamera].map(b => b?.close()))
  pictures.remove()
})

async function withQr(browser: Browser, body: (s: Session) => Promise<void>, options: SessionOptions = {}) {
  const session = await Session.open(browser, { accounts: [[1, configured('alice@example.org')]], selected: 1, initScript: WORKER_PROBE, ...options })
  const chats = new ChatFixture([{ id: 201, name: 'Bob', chatType: 'Single' }, { id: 300, name: 'Team', chatType: 'Group' }]).install(session.core)
  new MessageFixture().install(session.core)
  new ContactFixture([BOB], [TEAM]).install(session.core).installGroups(session.core, id => chats.full(id))
  session.core.account(1).config.addr = 'alice@example.org'
  session.core.handlers.set('get_chat_securejoin_qr_code_svg', ([, chatId]) => [OWN_INVITE, svgCanary(chatId === null ? OWN_INVITE : INVITE)])
  session.core.qr[INVITE] = { kind: 'askVerifyContact', contact_id: 11, fingerprint: '9F4A2B1C7D3E', invitenumber: 'Kq3vT8xN', authcode: 'Wd2fLp9R' }
  session.core.qr[TEXT] = { kind: 'text', text: TEXT }
  await session.page.reload()
  try {
    await session.page.getByTestId('main-screen').or(session.page.getByTestId('welcome-dialog')).first().waitFor()
    await body(session)
    session.expectClean()
  } finally {
    await session.close()
  }
}

/** Tab lands inside the dialog (a second press when the first left the page for the browser). */
async function focusInside(s: Session, testId: string) {
  await s.page.keyboard.press('Tab')
  if (await s.page.evaluate(() => document.activeElement === document.body)) await s.page.keyboard.press('Tab')
  return s.page.evaluate(id => document.querySelector(`[data-testid="${id}"]`)!.contains(document.activeElement), testId)
}

async function openOwnCode(s: Session) {
  await s.page.getByTestId('search-qr').locator('button').click()
  await s.page.getByTestId('qr-code-dialog').waitFor()
}

async function openScanTab(s: Session) {
  await s.page.locator('.new-chat-button').click()
  await s.page.getByTestId('create-chat-qr').click()
  await s.page.getByTestId('qr-code-dialog').waitFor()
  expect(await s.page.getByTestId('qr-tab-scan').getAttribute('aria-selected')).toBe('true')
}

const reader = (s: Session) => s.page.getByTestId('qr-reader')
const cameraRunning = (s: Session) => expect.poll(() => reader(s).getAttribute('data-ready')).toBe('true')

/** The code's picture holds the core's SVG only as an image from an object URL. */
async function expectImageOnly(s: Session, dialogTestId: string) {
  const dialog = s.page.getByTestId(dialogTestId)
  const image = dialog.getByTestId('qr-image')
  await expect.poll(() => image.evaluate(i => (i as HTMLImageElement).complete && (i as HTMLImageElement).naturalWidth > 0)).toBe(true)
  expect(await image.getAttribute('src')).toMatch(/^blob:http:\/\/127\.0\.0\.1:\d+\//)
  expect(await dialog.locator('svg, script').count()).toBe(0)
  expect(await s.page.evaluate(() => (window as { __svgRan?: string }).__svgRan)).toBeUndefined()
}

describe('the own invitation code', () => {
  test('the search field shows it as an image only; the scan tab shows the camera; Escape and an outside click close it', async () => {
    await withQr(pattern, async s => {
      await openOwnCode(s)
      const dialog = s.page.getByTestId('qr-code-dialog')
      expect(await s.page.getByTestId('qr-tab-show').getAttribute('aria-selected')).toBe('true')
      await expectImageOnly(s, 'qr-code-dialog')
      await expect.poll(() => dialog.locator('.qr-description').textContent()).toBe('Scan this to chat with alice@example.org')
      expect(await dialog.getByTestId('qr-image').getAttribute('alt')).toBe('QR code\nScan this to chat with alice@example.org')
      expect(await focusInside(s, 'qr-code-dialog')).toBe(true)
      await s.axe()
      await s.shoot('qr-code-show')

      await s.page.getByTestId('qr-tab-scan').click()
      await cameraRunning(s)
      expect(await dialog.locator('.qr-reader-hint').isVisible()).toBe(true)
      expect(await dialog.locator('.qr-reader-video.visible').count()).toBe(1)
      await s.axe()
      await s.shoot('qr-code-scan')
      await s.page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })
      // the reader went with it: both of its workers ended, the camera stopped
      await expect.poll(async () => (await workers(s)).map(w => w.inFlightAtEnd !== null)).toEqual([true, true])

      await openOwnCode(s)
      await s.page.mouse.click(5, 5)
      await dialog.waitFor({ state: 'detached' })
    })
  })

  test('copy link asks first: cancel keeps the code, copy puts the link on the clipboard and closes with a notice', async () => {
    await withQr(pattern, async s => {
      await openOwnCode(s)
      await s.page.getByTestId('qr-copy-link').click()
      const confirm = s.page.getByTestId('qr-copy-confirmation')
      await confirm.waitFor()
      expect(await confirm.getByTestId('qr-copy-preview').textContent()).toBe(OWN_INVITE)
      expect(await focusInside(s, 'qr-copy-confirmation')).toBe(true)
      await s.axe()
      await s.shoot('qr-copy-confirmation')
      await confirm.getByTestId('qr-copy-cancel').click()
      await confirm.waitFor({ state: 'detached' })
      // Escape and an outside click close the question only, the code stays
      for (const close of [() => s.page.keyboard.press('Escape'), () => s.page.mouse.click(5, 5)]) {
        await s.page.getByTestId('qr-copy-link').click()
        await confirm.waitFor()
        await close()
        await confirm.waitFor({ state: 'detached' })
        expect(await s.page.getByTestId('qr-code-dialog').isVisible()).toBe(true)
      }
      expect(s.host.clipboard).toEqual([])
      await s.page.getByTestId('qr-copy-link').click()
      await confirm.getByTestId('qr-copy-confirm').click()
      await s.page.getByTestId('qr-code-dialog').waitFor({ state: 'detached' })
      expect(s.host.clipboard).toEqual([OWN_INVITE])
      await expect.poll(() => s.page.locator('.user-feedback.success').textContent()).toBe('Copied to clipboard')
    })
  })

  test("the picture's menu copies it at the card's size, and deactivates the code after asking", async () => {
    await withQr(pattern, async s => {
      s.core.qr[OWN_INVITE] = { kind: 'withdrawVerifyContact', contact_id: 1, fingerprint: 'F1', invitenumber: 'i1', authcode: 'a1' }
      s.core.handlers.set('set_config_from_qr', () => null)
      await openOwnCode(s)
      const image = s.page.getByTestId('qr-code-dialog').getByTestId('qr-image')
      await image.click({ button: 'right' })
      await s.page.getByRole('menuitem', { name: 'Copy image' }).click()
      await expect.poll(() => s.host.called('copy_image_to_clipboard').map(c => c.args)).toEqual([{ path: '/tmp/avelin-test/qr-code.png' }])
      const png = Buffer.from(String(s.host.called('write_temp_file_from_base64')[0].args.content), 'base64')
      expect(png.subarray(1, 4).toString()).toBe('PNG')
      expect([png.readUInt32BE(16), png.readUInt32BE(20)]).toEqual([515, 630])
      expect(await s.page.getByTestId('qr-code-dialog').isVisible()).toBe(true)

      await image.click({ button: 'right' })
      await s.page.getByRole('menuitem', { name: 'Deactivate Code' }).click()
      const confirm = s.page.getByTestId('confirm-dialog')
      await expect.poll(() => confirm.textContent()).toContain('This code is active. Others who scan it can contact you. Deactivate it?')
      expect(s.core.requests('check_qr').map(r => r.params)).toEqual([[1, OWN_INVITE]])
      await confirm.getByRole('button', { name: 'Deactivate Code' }).click()
      await s.page.getByTestId('qr-code-dialog').waitFor({ state: 'detached' })
      expect(s.core.requests('set_config_from_qr').map(r => r.params)).toEqual([[1, OWN_INVITE]])
    })
  })

  test('the group view shows its invitation as an image only', async () => {
    await withQr(pattern, async s => {
      await s.page.locator('.chat-list-item[data-chat-id="300"]').click()
      await s.page.getByTestId('chat-heading-button').click()
      await s.page.getByTestId('group-show-qr').click()
      await s.page.getByTestId('show-qr-dialog').waitFor()
      await expectImageOnly(s, 'show-qr-dialog')
      expect(s.core.requests('get_chat_securejoin_qr_code_svg').map(r => r.params)).toEqual([[1, 300]])
      await s.shoot('qr-group-show')
    })
  })
})

describe('scanning with the camera', () => {
  test('an invitation is handed to the processing once, joined after asking, and its chat opens; one frame in flight', async () => {
    await withQr(inviteCamera, async s => {
      s.core.handlers.set('secure_join', () => 201)
      await openScanTab(s)
      const confirm = s.page.getByTestId('confirm-dialog')
      await expect.poll(() => confirm.textContent()).toContain('Bob')
      // the camera goes on reading the same code while the question is open: ignored
      const seen = (await workers(s))[0].answered
      await expect.poll(async () => (await workers(s))[0].answered).toBeGreaterThan(seen + 10)
      expect(s.core.requests('check_qr').map(r => r.params)).toEqual([[1, INVITE]])
      await confirm.getByRole('button', { name: 'OK' }).click()
      await s.page.getByTestId('qr-code-dialog').waitFor({ state: 'detached' })
      expect(s.core.requests('secure_join').map(r => r.params)).toEqual([[1, INVITE]])
      await expect.poll(() => s.core.requests('get_full_chat_by_id').map(r => r.params[1])).toContain(201)
      const [camera, file] = await workers(s)
      expect(camera.url).toMatch(/\/qr-decoder\.js$/)
      expect(camera.maxInFlight).toBe(1)
      expect(file.posted).toBe(0)
    })
  })

  test('plain text opens the copy dialog', async () => {
    await withQr(textCamera, async s => {
      await openOwnCode(s)
      await s.page.getByTestId('qr-tab-scan').click()
      const copy = s.page.getByTestId('copy-content-dialog')
      await expect.poll(() => copy.textContent()).toContain(TEXT)
      expect(await copy.textContent()).toContain('Scanned text:')
      expect(s.core.requests('check_qr').map(r => r.params)).toEqual([[1, TEXT]])
      await s.page.getByTestId('qr-code-dialog').waitFor({ state: 'detached' })
    })
  })

  test.each([
    ['one camera: none listed', 1, []],
    ['two cameras: both listed, the one in use marked', 2, [true, false]],
  ])('the settings menu, %s', async (_name, count, marks) => {
    await withQr(count === 2 ? twoCameras : pattern, async s => {
      await openScanTab(s)
      await cameraRunning(s)
      await s.page.getByTestId('qr-reader-settings').click()
      const menu = s.page.getByRole('menu')
      await menu.waitFor()
      const labels = await menu.getByRole('menuitem').allTextContents()
      expect(labels.slice(-2)).toEqual(['Load QR Code from Image', 'Paste from Clipboard'])
      const cameras = labels.slice(0, -2)
      expect(cameras.map(l => l.endsWith(' ✓'))).toEqual(marks)
      if (count === 2) {
        await s.shoot('qr-reader-menu')
        // the other camera: the stream starts again on it and the mark moves
        await menu.getByRole('menuitem').nth(1).click()
        // a menu shows the camera in use when it opens: until the other one runs, that is the
        // first, so the menu is opened anew until the mark has moved
        const marksInNewMenu = async () => {
          await cameraRunning(s)
          await s.page.getByTestId('qr-reader-settings').click()
          await menu.waitFor()
          const now = (await menu.getByRole('menuitem').allTextContents()).slice(0, 2).map(l => l.endsWith(' ✓'))
          await s.page.keyboard.press('Escape')
          await menu.waitFor({ state: 'detached' })
          return now
        }
        await expect.poll(marksInNewMenu).toEqual([false, true])
      }
    })
  })
})

describe('the scanner that hands the text back', () => {
  async function openRelayScanner(s: Session) {
    s.host.sendEvent({ event: 'showSettingsDialog' })
    const settings = s.page.getByTestId('settings-dialog')
    await settings.getByTestId('open-advanced').click()
    await settings.getByTestId('open-transports').click()
    await s.page.getByTestId('transports-dialog').getByTestId('transport-add').click()
    await s.page.getByTestId('basic-qr-scanner').waitFor()
  }

  test('opens from adding a relay; Escape and an outside click close it', async () => {
    await withQr(pattern, async s => {
      await openRelayScanner(s)
      await cameraRunning(s)
      expect(await focusInside(s, 'basic-qr-scanner')).toBe(true)
      await s.axe()
      await s.shoot('qr-basic-scanner')
      await s.page.keyboard.press('Escape')
      await s.page.getByTestId('basic-qr-scanner').waitFor({ state: 'detached' })
      expect(await s.page.getByTestId('transports-dialog').isVisible()).toBe(true)
      await s.page.getByTestId('transports-dialog').getByTestId('transport-add').click()
      await s.page.getByTestId('basic-qr-scanner').waitFor()
      await s.page.mouse.click(5, 5)
      await s.page.getByTestId('basic-qr-scanner').waitFor({ state: 'detached' })
    })
  })

  test('the camera\'s code goes back to the caller once and the scanner closes', async () => {
    await withQr(inviteCamera, async s => {
      await openRelayScanner(s)
      await s.page.getByTestId('basic-qr-scanner').waitFor({ state: 'detached' })
      // the relay dialog asks the core about what it got: an invitation is no relay
      await expect.poll(() => s.page.getByTestId('alert-dialog').textContent()).toContain('This QR code does not contain a relay.')
      expect(s.core.requests('check_qr').map(r => r.params)).toEqual([[1, INVITE]])
    })
  })
})

describe('without a camera', () => {
  test('the reader says so on red, and pasting still works', async () => {
    await withQr(noCamera, async s => {
      await openScanTab(s)
      await s.page.getByTestId('qr-reader-camera-error').waitFor()
      expect(await s.page.getByTestId('qr-reader-camera-error').textContent()).toBe('The camera could not be opened.')
      expect(await reader(s).locator('.qr-reader-hint').count()).toBe(0)
      await s.axe()
      await s.shoot('qr-camera-error')
      s.host.clipboard.push(TEXT)
      await s.page.getByTestId('qr-scan-paste').click()
      await expect.poll(() => s.page.getByTestId('copy-content-dialog').textContent()).toContain(TEXT)
    })
  })
})

describe('pictures and the clipboard', () => {
  test('the onboarding scanner takes the clipboard text without the space around it; Escape and an outside click close it', async () => {
    await withQr(
      pattern,
      async s => {
        const openScanner = async () => {
          await s.page.getByTestId('create-instant-account').click()
          await s.page.getByText('Use Other Relay').click()
          await s.page.getByText('Scan Invitation Code').click()
          await s.page.getByTestId('qr-code-scanner').waitFor()
        }
        await openScanner()
        await cameraRunning(s)
        expect(await focusInside(s, 'qr-code-scanner')).toBe(true)
        await s.axe()
        await s.shoot('qr-scanner')
        s.host.clipboard.push(`  \n${INVITE}\t \n`)
        await s.page.getByTestId('qr-scan-paste').click()
        const confirm = s.page.getByTestId('confirm-dialog')
        await expect.poll(() => confirm.textContent()).toContain('Bob')
        expect(s.core.requests('check_qr').map(r => r.params)).toEqual([[1, INVITE]])
        await confirm.getByRole('button', { name: 'Cancel' }).click()
        await s.page.getByTestId('qr-code-scanner').waitFor({ state: 'detached' })

        for (const close of [() => s.page.keyboard.press('Escape'), () => s.page.mouse.click(5, 5)]) {
          await s.page.reload()
          await openScanner()
          await close()
          await s.page.getByTestId('qr-code-scanner').waitFor({ state: 'detached' })
        }
      },
      { accounts: [[1, fresh()]] },
    )
  })

  test.each([
    ['a picture without a code gives the failure alert', () => pictures.png(null), 'The code could not be read. no data in image'],
    ['an empty clipboard gives the failure alert', null, 'The code could not be read. no data in clipboard'],
  ])('%s', async (_name, picture, alertText) => {
    await withQr(pattern, async s => {
      await openScanTab(s)
      if (picture) {
        await s.page.getByTestId('qr-reader-settings').click()
        const chooser = s.page.waitForEvent('filechooser')
        await s.page.getByRole('menuitem', { name: 'Load QR Code from Image' }).click()
        await (await chooser).setFiles(picture())
      } else {
        await s.page.getByTestId('qr-scan-paste').click()
      }
      const alert = s.page.getByTestId('qrscan-failed')
      await expect.poll(() => alert.textContent()).toContain(alertText)
      expect(s.core.requests('check_qr')).toEqual([])
      if (picture) {
        expect((await workers(s))[1]).toMatchObject({ posted: 1, answered: 1 })
        expect(await focusInside(s, 'qrscan-failed')).toBe(true)
        await s.axe()
        await s.shoot('qr-scan-failed')
      }
      await alert.getByTestId('alert-ok').click()
      await alert.waitFor({ state: 'detached' })
      // the scanner stays for another try
      expect(await s.page.getByTestId('qr-code-dialog').isVisible()).toBe(true)
    })
  })

  test('a picture with a code is processed like a scanned one, and the same file can be chosen again', async () => {
    await withQr(pattern, async s => {
      const file = pictures.png(TEXT)
      for (let round = 0; round < 2; round++) {
        await openScanTab(s)
        await s.page.getByTestId('qr-reader-settings').click()
        const chooser = s.page.waitForEvent('filechooser')
        await s.page.getByRole('menuitem', { name: 'Load QR Code from Image' }).click()
        await (await chooser).setFiles(file)
        const copy = s.page.getByTestId('copy-content-dialog')
        await expect.poll(() => copy.textContent()).toContain(TEXT)
        // a key pressed while the file chooser still held the focus is lost on a loaded
        // machine: press until the dialog has taken it and closed
        await expect
          .poll(async () => {
            if (await copy.count()) await s.page.keyboard.press('Escape')
            return copy.count()
          })
          .toBe(0)
        await s.page.getByTestId('qr-code-dialog').waitFor({ state: 'detached' })
      }
      expect(s.core.requests('check_qr').map(r => r.params)).toEqual([
        [1, TEXT],
        [1, TEXT],
      ])
    })
  })

  test.each([
    ['a camera frame', 0],
    ['a picture', 1],
  ])('closing the scanner while %s is being decoded raises nothing later', async (_name, worker) => {
    await withQr(inviteCamera, async s => {
      await s.page.evaluate(() => ((window as { __holdQrDecodes?: boolean }).__holdQrDecodes = true))
      await openScanTab(s)
      if (worker === 1) {
        await s.page.getByTestId('qr-reader-settings').click()
        const chooser = s.page.waitForEvent('filechooser')
        await s.page.getByRole('menuitem', { name: 'Load QR Code from Image' }).click()
        await (await chooser).setFiles(pictures.png(TEXT))
        await expect.poll(() => reader(s).getAttribute('data-processing-file')).toBe('true')
        // a paste while the picture is decoded starts nothing
        await s.page.getByTestId('qr-scan-paste').click()
        const busy = s.page.getByTestId('alert-dialog')
        await expect.poll(() => busy.textContent()).toContain('Already processing a file. Please wait for the result or cancel it')
        await busy.getByTestId('alert-ok').click()
        await busy.waitFor({ state: 'detached' })
      }
      await expect.poll(async () => (await workers(s))[worker]?.posted).toBe(1)
      await s.page.keyboard.press('Escape')
      await s.page.getByTestId('qr-code-dialog').waitFor({ state: 'detached' })
      const ended = await workers(s)
      expect(ended[worker]).toMatchObject({ posted: 1, answered: 0, inFlightAtEnd: 1 })
      // the held image reaches nothing now; a new scanner works and nothing of the old one shows
      await s.page.evaluate(() => (window as unknown as { __releaseQrDecodes: () => void }).__releaseQrDecodes())
      await openScanTab(s)
      const confirm = s.page.getByTestId('confirm-dialog')
      await expect.poll(() => confirm.textContent()).toContain('Bob')
      await confirm.getByRole('button', { name: 'Cancel' }).click()
      await s.page.getByTestId('qr-code-dialog').waitFor({ state: 'detached' })
      expect(s.core.requests('check_qr').map(r => r.params)).toEqual([[1, INVITE]])
      expect(await s.page.getByTestId('qrscan-failed').count()).toBe(0)
    })
  })
})
