// The first start and the manual login on the real core, against the loopback Dovecot and
// Postfix: what the page sends is read from the recorded traffic, what it shows is kept as
// PNG in both stock themes and both window sizes.
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import type { EnteredLoginParam } from '../../shell/web/src/backend/generated'
import { C } from '../../shell/web/src/backend/actions'
import { launchBrowser } from './harness'
import { MailServer } from './mail-server'
import { realCoreUnavailable, withRealSession, type RealSession } from './real-session'

const unavailable = realCoreUnavailable()

async function openManualLogin(page: Page) {
  await page.getByTestId('create-instant-account').click()
  await page.getByText('Use Other Relay').click()
  await page.getByTestId('manual-account-setup').click()
  await page.getByTestId('login-dialog').waitFor()
}

async function fillLogin(page: Page, login: EnteredLoginParam) {
  await page.locator('#addr').fill(login.addr)
  await page.locator('#password').fill(login.password)
  await page.getByRole('button', { name: 'More Options' }).click()
  await page.locator('#imapServer').fill(login.imapServer ?? '')
  await page.locator('#imapPort').fill(String(login.imapPort ?? ''))
  await page.locator('#imapSecurity').selectOption(login.imapSecurity ?? 'automatic')
  await page.locator('#smtpServer').fill(login.smtpServer ?? '')
  await page.locator('#smtpPort').fill(String(login.smtpPort ?? ''))
  await page.locator('#smtpSecurity').selectOption(login.smtpSecurity ?? 'automatic')
  await page.locator('#certificateChecks').selectOption(login.certificateChecks ?? 'automatic')
}

/** Logs in with what the form holds and returns the core's answer to it (an error here). */
async function failedLogin(s: RealSession): Promise<{ sent: EnteredLoginParam; error: string }> {
  const before = s.core.requests('add_or_update_transport').length
  await s.page.getByTestId('login-button').click()
  const alert = s.page.getByTestId('alert-dialog')
  await alert.waitFor()
  const request = s.core.requests('add_or_update_transport')[before]
  const answer = s.core.answer(request)
  expect(answer.error).toBeDefined()
  await expect.poll(() => alert.innerText()).toContain(answer.error.message)
  return { sent: request.params[1], error: answer.error.message }
}

/**
 * The page reads the core's events one request at a time, so on loopback the core has
 * answered the login long before the page has seen its progress. Its answer waits, as a
 * slower server would make it, until the page has the first step past the half (which the
 * promise gives); from there everything waits until `release`, for the picture.
 */
function holdAtHalfway(s: RealSession): Promise<number> {
  let step: number | null = null
  return new Promise((reached, failed) =>
    s.core.hold(message => {
      if (step !== null) return true
      const [login] = s.core.requests('add_or_update_transport')
      if (login && message.id === login.id && !message.method) {
        if (message.error) failed(new Error(`the login failed: ${message.error.message}`))
        return !message.error
      }
      const progress = message.result?.event?.kind === 'ConfigureProgress' ? (message.result.event.progress as number) : 0
      if (progress >= 500 && progress < 1000) {
        step = progress
        reached(step)
      }
      return false
    }),
  )
}

describe.skipIf(unavailable !== null)('first start and manual login on the real core', () => {
  let browser: Browser
  let mail: MailServer
  beforeAll(async () => {
    ;[browser, mail] = await Promise.all([launchBrowser(), MailServer.start()])
  }, 120_000)
  afterAll(async () => {
    await browser?.close()
    await mail?.stop()
  })

  test('first start adds one unconfigured account and shows the welcome screen', async () => {
    await withRealSession(browser, mail, {}, async s => {
      await s.page.getByTestId('welcome-dialog').waitFor()
      expect(s.core.requests('add_account')).toHaveLength(1)
      // the welcome screen shows while the core still makes the account
      await expect.poll(() => s.core.answer(s.core.requests('add_account')[0])).toBeDefined()
      const accounts = await s.core.rpc().getAllAccounts()
      expect(accounts).toEqual([{ kind: 'Unconfigured', id: s.core.answer(s.core.requests('add_account')[0]).result }])
      await s.session.axe()
      await s.session.shoot('real-core-welcome-first-start')
    })
  })

  test('manual login moves the progress bar and reaches the main screen with the device chat as last chat', async () => {
    const user = await mail.addUser()
    await withRealSession(browser, mail, {}, async s => {
      await openManualLogin(s.page)
      const login = mail.login(user)
      await fillLogin(s.page, login)
      await s.session.shoot('real-core-login-filled')
      const halfway = holdAtHalfway(s)
      await s.page.getByTestId('login-button').click()
      const step = await halfway
      const bar = s.page.getByTestId('configure-progress-dialog').getByRole('progressbar')
      await expect.poll(() => bar.getAttribute('aria-valuenow')).toBe(String(step / 10))
      await s.session.axe()
      await s.session.shoot('real-core-configure-progress')
      s.core.release()

      await s.page.getByTestId('main-screen').waitFor()
      const [request] = s.core.requests('add_or_update_transport')
      expect(request.params[1]).toEqual(login)
      const accountId: number = request.params[0]
      const rpc = s.core.rpc()
      expect(await rpc.isConfigured(accountId)).toBe(true)
      const deviceChat = await rpc.getChatIdByContactId(accountId, C.CONTACT_ID_DEVICE)
      expect(deviceChat).toBeGreaterThan(9)
      expect(await rpc.getConfig(accountId, 'ui.lastchatid')).toBe(String(deviceChat))
      await s.page.locator(`.chat-list-item.selected[data-chat-id="${deviceChat}"]`).waitFor()
      await s.page.locator('#chat-section-heading').waitFor()
      await s.session.axe()
      await s.session.shoot('real-core-main-after-login')

      // the own picture takes its colour from the own key, made after the login: the settings
      // show it without a reload
      s.session.host.sendEvent({ event: 'showSettingsDialog' })
      const picture = s.page.getByTestId('settings-profile').locator('.av-avatar')
      await picture.waitFor()
      const shown = () => picture.evaluate(e => getComputedStyle(e).getPropertyValue('--avatar-color'))
      await expect.poll(async () => (await rpc.getContact(accountId, C.CONTACT_ID_SELF)).color).not.toBe('#808080')
      await expect.poll(shown).toBe((await rpc.getContact(accountId, C.CONTACT_ID_SELF)).color)
    })
  })

  test('a session with two configured accounts opens the first on its main screen, the second beside it', async () => {
    await withRealSession(browser, mail, { configured: 2 }, async s => {
      const [first, second] = s.accounts
      await s.page.getByTestId('main-screen').waitFor()
      await expect.poll(() => s.page.getByTestId(`account-item-${first.id}`).getAttribute('aria-selected')).toBe('true')
      // The start marks the device chats of background accounts noticed, and whether the
      // core's own device messages come before or after that is a race: a device message
      // added now is unread. The badge's count is part of the button's name.
      await s.core.rpc().addDeviceMessage(second.id, 'second-account-unread', {
        text: 'unread', html: null, viewtype: null, file: null, filename: null, location: null,
        overrideSenderName: null, quotedMessageId: null, quotedText: null,
      })
      const item = s.page.getByTestId(`account-item-${second.id}`)
      await item.locator('.account-badge').waitFor()
      const count = await item.locator('.account-badge').textContent()
      const name = `${second.user.address} ${count} new message${count === '1' ? '' : 's'}`
      await s.page.getByRole('tab', { name, exact: true }).waitFor()
      await s.session.axe()
      await s.session.shoot('real-core-two-accounts')
      expect(await s.core.rpc().getAllAccounts()).toMatchObject([
        { kind: 'Configured', id: first.id, addr: first.user.address },
        { kind: 'Configured', id: second.id, addr: second.user.address },
      ])
    })
  })

  test('a wrong password shows the core\'s error and keeps the fields; a cleared IMAP port goes as null', async () => {
    const user = await mail.addUser()
    await withRealSession(browser, mail, {}, async s => {
      s.session.expected.push('configure error')
      await openManualLogin(s.page)
      const login = { ...mail.login(user), password: 'not the password' }
      await fillLogin(s.page, login)
      const wrong = await failedLogin(s)
      expect(wrong.sent).toEqual(login)
      await s.session.shoot('real-core-login-wrong-password')
      await s.page.keyboard.press('Enter')
      await s.page.getByTestId('alert-dialog').waitFor({ state: 'detached' })
      for (const [id, value] of [
        ['#addr', login.addr],
        ['#password', login.password],
        ['#imapServer', login.imapServer],
        ['#imapPort', String(login.imapPort)],
        ['#smtpPort', String(login.smtpPort)],
        ['#certificateChecks', login.certificateChecks],
      ] as const) {
        expect(await s.page.locator(id).inputValue(), id).toBe(value)
      }

      // the right password, but no IMAP port: the core guesses one, where nothing listens
      await s.page.locator('#password').fill(user.password)
      await s.page.locator('#imapPort').fill('')
      const cleared = await failedLogin(s)
      expect(cleared.sent).toEqual({ ...login, password: user.password, imapPort: null })
      await s.session.shoot('real-core-login-no-imap-port')
      expect(await s.core.rpc().isConfigured(s.core.requests('add_or_update_transport')[0].params[0])).toBe(false)
    })
  })
})
