// The backup export from the settings on the real core, into a folder of the loopback test's
// own: the core answers the export before the page has read the event that names the file
// written, and the notice must still name it.
import { mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import type { Browser } from 'playwright-core'
import { launchBrowser } from './harness'
import { MailServer } from './mail-server'
import { realCoreUnavailable, withRealSession } from './real-session'

const unavailable = realCoreUnavailable()

describe.skipIf(unavailable !== null)('backup export on the real core', () => {
  let browser: Browser
  let mail: MailServer
  let folder: string
  beforeAll(async () => {
    folder = mkdtempSync(join(tmpdir(), 'avelin-ui-backup-'))
    ;[browser, mail] = await Promise.all([launchBrowser(), MailServer.start()])
  }, 120_000)
  afterAll(async () => {
    await browser?.close()
    await mail?.stop()
    rmSync(folder, { recursive: true, force: true })
  })

  test('the export writes one file into the chosen folder and the notice names it', async () => {
    await withRealSession(browser, mail, { configured: 1 }, async s => {
      await s.page.getByTestId('main-screen').waitFor()
      await s.session.host.eventsReady()
      s.session.host.sendEvent({ event: 'showSettingsDialog' })
      const settings = s.page.getByTestId('settings-dialog')
      await settings.getByTestId('open-chats-and-media').click()
      s.session.host.dialogAnswers.push([folder])
      await settings.getByTestId('export-backup').click()
      await s.page.getByTestId('confirm-dialog').getByRole('button', { name: 'Start Backup' }).click()
      // the notice goes by itself after a few seconds: its text is taken in the page as it shows
      const shown = await (
        await s.page.waitForFunction(
          () => {
            const text = document.querySelector('.user-feedback')?.textContent ?? ''
            return text.startsWith('Backup written to ') && text
          },
          null,
          { timeout: 60_000 },
        )
      ).jsonValue()
      await s.page.getByTestId('export-progress-dialog').waitFor({ state: 'detached' })
      const files = readdirSync(folder)
      expect(files).toEqual([expect.stringMatching(/^avelin-backup-.*\.tar$/)])
      expect(shown).toBe(`Backup written to ${join(folder, files[0])}`)
      expect(statSync(join(folder, files[0])).size).toBeGreaterThan(0)
      await s.session.shoot('real-core-backup-written')
    })
  }, 180_000)
})
