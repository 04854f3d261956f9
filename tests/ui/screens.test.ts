// Every screen of the foundation as a person sees it, kept as PNG in both stock themes and
// both window sizes; each run fails on console errors, CSP violations, page errors, ERROR
// log lines, off-origin requests and serious accessibility findings.
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import type { Browser } from 'playwright-core'
import { ChatFixture } from './chats-fixture'
import { MessageFixture, png } from './messages-fixture'
import { configured, fresh, launchBrowser, Session, type SessionOptions } from './harness'

let browser: Browser
beforeAll(async () => {
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
})

async function withSession(options: SessionOptions, body: (s: Session) => Promise<void>) {
  const session = await Session.open(browser, options)
  try {
    await body(session)
    session.expectClean()
  } finally {
    await session.close()
  }
}

describe('start-up', () => {
  test('the page refuses eval', async () => {
    const session = await Session.open(browser, { keepEvalGuard: true })
    try {
      await expect(session.page.evaluate('1 + 1')).rejects.toThrow('Sorry, this app does not support window.eval().')
    } finally {
      await session.close()
    }
  })

  test('first start adds one unconfigured account and shows the welcome dialog without a way out', async () => {
    await withSession({}, async s => {
      const dialog = s.page.getByTestId('welcome-dialog')
      await dialog.waitFor()
      expect(s.core.requests('add_account')).toHaveLength(1)
      await expect.poll(() => s.host.called('ui_frontend_ready').length).toBe(1)
      expect(s.host.called('ui_ready').length).toBe(1)
      // no close button, Escape does nothing
      expect(await s.page.getByTestId('dialog-header-close').count()).toBe(0)
      await s.page.keyboard.press('Escape')
      await s.page.keyboard.press('Escape')
      await expect.poll(() => dialog.isVisible()).toBe(true)
      expect(s.core.requests('remove_account')).toHaveLength(0)
      await s.axe()
      await s.shoot('welcome-first-start')
    })
  })

  test.each([
    ['alternative-logins', 'alternative-setups-dialog'],
    ['create-instant-account', 'instant-onboarding-submit'],
  ])('a first start shows the welcome dialog while the core makes the account; %s chosen meanwhile waits for it', async (button, next) => {
    let release!: () => void
    const made = new Promise<void>(r => (release = r))
    const beforeLoad = (s: Session) => {
      s.core.handlers.set('add_account', async (_p, c) => {
        await made
        const id = c.nextAccountId++
        c.accounts.set(id, { configured: false, config: {} })
        return id
      })
    }
    await withSession({ beforeLoad }, async s => {
      const dialog = s.page.getByTestId('welcome-dialog')
      await dialog.waitFor()
      expect(s.core.requests('add_account')).toHaveLength(1)
      expect(s.core.requests('select_account')).toHaveLength(0)
      // the same element once the account is there: a new one would be a second first frame
      await dialog.evaluate(e => ((e as HTMLElement).dataset.before = ''))
      await s.page.getByTestId(button).click()
      release()
      await s.page.getByTestId(next).waitFor()
      expect(await dialog.evaluate(e => 'before' in (e as HTMLElement).dataset)).toBe(true)
      await expect.poll(() => s.core.requests('select_account').map(m => m.params)).toEqual([[1]])
    })
  })

  test('nothing but the backdrop shows until the language arrives', async () => {
    let release!: () => void
    const held = new Promise<void>(r => (release = r))
    const session = await Session.open(browser, { accounts: [[1, fresh()]], selected: 1, holdLocale: held })
    try {
      await expect.poll(() => session.host.called('get_locale_data').length).toBe(1)
      await session.waitForTheme('light')
      expect(await session.page.locator('#root').innerText()).toBe('')
      // the start asks its questions meanwhile, but the controller and its sequence wait
      await expect.poll(() => session.core.requests('get_all_accounts').length).toBe(1)
      expect(await session.page.evaluate(() => avelinHarness.services.screen)).toBeUndefined()
      expect([...session.core.requests('start_io'), ...session.core.requests('select_account')]).toHaveLength(0)
      await session.shoot('loading')
      release()
      await session.page.getByTestId('welcome-dialog').waitFor()
      session.expectClean()
    } finally {
      release()
      await session.close()
    }
  })

  test('a remembered configured account opens the main screen; the stored lastAccount is used once', async () => {
    await withSession({ accounts: [[1, configured('alice@example.org')], [2, configured('bob@example.org')]], selected: 1, settings: { lastAccount: 2 } }, async s => {
      await s.page.getByTestId('main-screen').waitFor()
      await expect.poll(() => s.core.requests('select_account').map(r => r.params)).toEqual([[2]])
      await expect.poll(() => s.host.settings.lastAccount).toBeUndefined()
      const reset = s.core.requests('set_config').filter(r => r.params[1] === 'disable_idle')
      await expect.poll(() => s.core.requests('set_config').filter(r => r.params[1] === 'disable_idle').length).toBe(2)
      expect(reset.every(r => r.params[2] === null)).toBe(true)
    })
  })

  test('accounts but none remembered: no account selected, and the sidebar leads on to one', async () => {
    await withSession({ accounts: [[1, configured('alice@example.org')]], selected: null }, async s => {
      await s.page.getByTestId('no-account-selected').waitFor()
      const item = s.page.getByTestId('account-item-1')
      await item.waitFor()
      expect(await item.getAttribute('aria-selected')).toBe('false')
      await s.axe()
      await s.shoot('no-account-selected')
      await item.click()
      await s.page.getByTestId('main-screen').waitFor()
      expect(s.core.requests('select_account').map(r => r.params)).toEqual([[1]])
    })
  })

  test('stock strings reach the core once the language is loaded, with the neutral removal text', async () => {
    await withSession({ accounts: [[1, fresh()]], selected: 1 }, async s => {
      await s.page.getByTestId('welcome-dialog').waitFor()
      const [request] = s.core.requests('set_stock_strings')
      expect(request.params[0]['178']).toBe('Member %1$s removed.')
      expect(request.params[0]['130']).toBe('You removed member %1$s.')
      expect(request.params[0]['112']).toBe('Error: %1$s')
      // the log line names the module and the calling function, read from Chromium's stack
      expect(s.host.logs.find(l => l.message === 'loading core translations')?.location).toBe(':JS::renderer::i18n::updateCoreStrings')
    })
  })
})

describe('welcome and onboarding', () => {
  test('with a configured account the welcome dialog closes by Escape and removes the fresh account', async () => {
    await withSession({ accounts: [[1, configured('alice@example.org')], [2, fresh()]], selected: 2 }, async s => {
      const dialog = s.page.getByTestId('welcome-dialog')
      await dialog.waitFor()
      await s.page.getByTestId('dialog-header-close').waitFor()
      await s.shoot('welcome-with-account')
      await s.page.keyboard.press('Escape')
      await s.page.getByTestId('no-account-selected').waitFor()
      expect(s.core.requests('remove_account').map(r => r.params)).toEqual([[2]])
    })
  })

  test('instant onboarding asks for a name before configuring anything', async () => {
    await withSession({ accounts: [[1, fresh()]], selected: 1 }, async s => {
      await s.page.getByTestId('create-instant-account').click()
      const name = s.page.locator('#displayname')
      await expect.poll(() => name.evaluate(e => e === document.activeElement)).toBe(true)
      await s.page.keyboard.press('Enter')
      await s.page.getByText('Please enter a name.').waitFor()
      expect(s.core.requests('add_transport_from_qr')).toHaveLength(0)
      await s.axe()
      await s.shoot('instant-onboarding')
      await name.fill('Alice')
      await s.page.keyboard.press('Enter')
      await s.page.getByTestId('main-screen').waitFor()
      expect(s.core.requests('add_transport_from_qr').map(r => r.params)).toEqual([[1, 'avaccount:relay.avelin.chat']])
      // without a device chat no last chat is stored
      expect(s.core.account(1).config['ui.lastchatid']).toBeUndefined()
    })
  })

  test('a change of language keeps the name being typed over the stored one', async () => {
    await withSession({ accounts: [[1, { configured: false, config: { displayname: 'Stored' } }]], selected: 1 }, async s => {
      await s.page.getByTestId('create-instant-account').click()
      const name = s.page.locator('#displayname')
      await expect.poll(() => name.inputValue()).toBe('Stored')
      await name.fill('Alice')
      await s.host.eventsReady()
      s.host.sendEvent({ event: 'localeReloaded', data: 'de' })
      await expect.poll(() => s.page.evaluate(() => document.documentElement.lang)).toBe('de')
      await expect.poll(() => s.core.requests('set_stock_strings').length).toBe(2)
      // leaving the field stores what it holds
      await s.page.keyboard.press('Tab')
      await expect.poll(() => s.core.account(1).config.displayname).toBe('Alice')
      expect(await name.inputValue()).toBe('Alice')
    })
  })

  test('the onboarding picture is stored and shown as the core keeps it, and removed; one the core lost says so', async () => {
    await withSession({ accounts: [[1, fresh()]], selected: 1 }, async s => {
      const blobs = new MessageFixture()
      const kept = blobs.blob('me.png', png(64, 64, [200, 80, 80]), 'image/png')
      await blobs.serveBlobs(s.page)
      // the core copies a chosen picture into its blobs and stores that path; `lose` drops it
      let lose = false
      s.core.handlers.set('set_config', ([id, key, value], c) => {
        c.account(id).config[key] = key === 'selfavatar' && value ? (lose ? '' : kept) : value
      })
      await s.page.getByTestId('create-instant-account').click()
      const selector = s.page.getByTestId('image-selector')
      s.host.dialogAnswers.push(['/home/u/Pictures/me.png'])
      await selector.getByTestId('image-select').click()
      await expect.poll(() => selector.getByTestId('large-profile-image').evaluate(i => (i as HTMLImageElement).naturalWidth)).toBe(64)
      expect(s.core.requests('set_config').map(r => r.params).filter(p => p[1] === 'selfavatar')).toEqual([[1, 'selfavatar', '/home/u/Pictures/me.png']])
      await s.shoot('instant-onboarding-picture')
      await selector.getByTestId('image-remove').click()
      await selector.getByTestId('image-select').waitFor()
      expect(s.core.account(1).config.selfavatar).toBeNull()
      lose = true
      s.host.dialogAnswers.push(['/home/u/Pictures/me.png'])
      await selector.getByTestId('image-select').click()
      const alert = s.page.locator('dialog[open]').last()
      await expect
        .poll(() => alert.textContent())
        .toMatch(/Failed to set image, please inform developers about this issue:\nCould not load image after core copied it/)
      await s.page.keyboard.press('Escape')
      await selector.getByTestId('image-select').waitFor()
    })
  })

  test('a backup import shows its progress; a failure stays in the dialog, whose cancel stops the import', async () => {
    await withSession({ accounts: [[1, fresh()]], selected: 1 }, async s => {
      let fail: (error: Error) => void = () => {}
      s.core.handlers.set('import_backup', () => new Promise((_, reject) => (fail = reject)))
      s.host.dialogAnswers.push(['/home/u/backup.tar'])
      await s.page.getByTestId('alternative-logins').click()
      await s.page.getByTestId('alternative-setups-dialog').getByText('Import Backup').click()
      const dialog = s.page.getByTestId('import-backup-progress')
      await dialog.waitFor()
      await expect.poll(() => s.core.requests('import_backup').map(r => r.params)).toEqual([[1, '/home/u/backup.tar', null]])
      s.core.pushEvent(1, { kind: 'ImexProgress', progress: 400 })
      await expect.poll(() => dialog.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('40')
      await s.shoot('import-backup-progress')
      fail(new Error('not a backup'))
      await expect.poll(() => dialog.locator('.error').textContent()).toBe('Error: not a backup')
      await dialog.getByRole('button', { name: 'Cancel' }).click()
      await dialog.waitFor({ state: 'detached' })
      expect(s.core.requests('stop_ongoing_process')).toHaveLength(1)
    })
  })

  test('alternative logins and other relays dialogs', async () => {
    await withSession({ accounts: [[1, fresh()]], selected: 1 }, async s => {
      await s.page.getByTestId('alternative-logins').click()
      await s.page.getByTestId('alternative-setups-dialog').waitFor()
      await s.axe()
      await s.shoot('alternative-logins')
      await s.page.getByTestId('alternative-setups-dialog').getByTestId('dialog-header-close').click()
      await s.page.getByTestId('create-instant-account').click()
      await s.page.getByText('Use Other Relay').click()
      await s.page.getByTestId('other-relays-dialog').waitFor()
      await s.shoot('other-relays')
      await s.page.getByTestId('manual-account-setup').click()
      await s.page.getByTestId('login-dialog').waitFor()
    })
  })
})

describe('login', () => {
  async function openLogin(s: Session) {
    await s.page.getByTestId('alternative-logins').waitFor()
    await s.page.evaluate(() => avelinHarness.services.changeScreen!('login'))
    await s.page.getByTestId('login-dialog').waitFor()
  }

  test('login screen with the advanced section open', async () => {
    await withSession({ accounts: [[1, fresh()]], selected: 1 }, async s => {
      await openLogin(s)
      await s.page.getByRole('button', { name: 'More Options' }).click()
      await s.page.locator('#imapServer').waitFor({ state: 'visible' })
      await s.axe()
      await s.shoot('login-advanced')
      // Escape is the screen's cancel, also on a first start (only the welcome dialog keeps
      // it off there): back to the welcome screen, the account kept and nothing configured
      await s.page.locator('#imapServer').fill('imap.example.org')
      await s.page.keyboard.press('Escape')
      await s.page.getByTestId('welcome-dialog').waitFor()
      expect(s.core.requests('remove_account')).toEqual([])
      expect(s.core.requests('add_or_update_transport')).toEqual([])
    })
  })

  test("the provider's hint is the one of the address left last, also when an earlier address answers after it", async () => {
    await withSession({ accounts: [[1, fresh()]], selected: 1 }, async s => {
      let release = () => {}
      const held = new Promise<void>(resolve => (release = resolve))
      const hintOf = (text: string) => ({ beforeLoginHint: text, overviewPage: 'https://providers.example/' + text, status: 2 })
      s.core.handlers.set('get_provider_info', async ([, addr]) => {
        if (addr === 'alice@slow.example') await held
        return hintOf(addr === 'alice@slow.example' ? 'slow provider' : 'fast provider')
      })
      await openLogin(s)
      const hint = s.page.locator('.before-login-hint p')
      const leave = async (addr: string) => {
        await s.page.locator('#addr').fill(addr)
        await s.page.locator('#password').focus()
      }
      await leave('alice@slow.example')
      await expect.poll(() => s.core.requests('get_provider_info').length).toBe(1)
      await leave('alice@fast.example')
      await expect.poll(() => hint.textContent()).toBe('fast provider')
      await s.shoot('login-provider-hint')
      const late = s.core.requests('get_provider_info')[0]
      release()
      await expect.poll(() => s.core.traffic.some(t => t.direction === 'out' && t.message.id === late.id)).toBe(true)
      // an event on the same socket after that answer: once its notice shows, the page has taken the answer
      s.core.pushEvent(1, { kind: 'Error', msg: 'after the late answer' })
      await s.page.locator('.user-feedback').filter({ hasText: 'after the late answer' }).waitFor()
      expect(await hint.textContent()).toBe('fast provider')
    })
  })

  test('a failed login keeps the fields; Enter closes the alert instead of logging in again', async () => {
    await withSession({ accounts: [[1, fresh()]], selected: 1 }, async s => {
      s.core.handlers.set('add_or_update_transport', () => {
        throw new Error('Cannot login as "alice@example.org". Please check the password.')
      })
      s.expected.push('configure error')
      await openLogin(s)
      await s.page.locator('#addr').fill('alice@example.org')
      await s.page.locator('#password').fill('secret')
      await s.page.getByRole('button', { name: 'More Options' }).click()
      await s.page.locator('#imapPort').fill('143')
      await s.page.locator('#imapPort').fill('')
      await s.page.getByTestId('login-button').click()
      const alert = s.page.getByTestId('alert-dialog')
      await alert.waitFor()
      await expect.poll(() => alert.innerText()).toContain('Please check the password')
      await s.shoot('login-failure-alert')
      await s.page.keyboard.press('Enter')
      await alert.waitFor({ state: 'detached' })
      expect(s.core.requests('add_or_update_transport')).toHaveLength(1)
      const [param] = s.core.requests('add_or_update_transport').map(r => r.params[1])
      expect(param.imapPort).toBeNull()
      expect(param.password).toBe('secret')
      expect(await s.page.locator('#addr').inputValue()).toBe('alice@example.org')
    })
  })

  test('without an address nothing starts, by button or Enter, and the screen keeps what was typed', async () => {
    await withSession({ accounts: [[1, fresh()]], selected: 1 }, async s => {
      await openLogin(s)
      // a login would open its progress dialog in the commit of the key press
      await s.page.evaluate(() => {
        const w = window as { __progressShown?: boolean }
        new MutationObserver(() => {
          if (document.querySelector('[data-testid="configure-progress-dialog"]')) w.__progressShown = true
        }).observe(document.body, { childList: true, subtree: true })
      })
      const button = s.page.getByTestId('login-button')
      await s.page.locator('#password').fill('secret')
      await s.page.getByRole('button', { name: 'More Options' }).click()
      await s.page.locator('#imapServer').fill('imap.example.org')
      expect(await button.isDisabled()).toBe(true)
      await s.page.keyboard.press('Enter')
      await s.page.locator('#addr').fill('   ')
      expect(await button.isDisabled()).toBe(true)
      await s.page.keyboard.press('Enter')
      const shown = await s.page.evaluate(async () => {
        await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))
        return (window as { __progressShown?: boolean }).__progressShown ?? false
      })
      expect(shown).toBe(false)
      expect(await s.page.evaluate(() => avelinHarness.services.screen)).toBe('login')
      expect(await s.page.locator('#password').inputValue()).toBe('secret')
      expect(await s.page.locator('#imapServer').inputValue()).toBe('imap.example.org')
      await s.page.locator('#addr').fill('alice@example.org')
      expect(await button.isDisabled()).toBe(false)
    })
  })

  test('progress events move the bar and a success shows the main screen', async () => {
    await withSession({ accounts: [[1, fresh()]], selected: 1 }, async s => {
      let finish!: () => void
      s.core.handlers.set('add_or_update_transport', ([id], core) => {
        core.pushEvent(id, { kind: 'ConfigureProgress', progress: 400, comment: 'Connecting to IMAP server' })
        return new Promise<void>(r => {
          finish = () => {
            core.account(id).configured = true
            r()
          }
        })
      })
      s.core.account(1).deviceChatId = 10
      // the main screen opens the device chat: the core knows it (else the page's fetch of it
      // fails, and whether that failure is logged before the test ends is a race)
      new ChatFixture([{ id: 10, name: 'Device Messages' }]).install(s.core)
      await openLogin(s)
      await s.page.locator('#addr').fill('alice@example.org')
      await s.page.locator('#password').fill('secret')
      await s.page.keyboard.press('Enter')
      const bar = s.page.getByTestId('configure-progress-dialog').getByRole('progressbar')
      await expect.poll(() => bar.getAttribute('aria-valuenow')).toBe('40')
      await s.page.getByText('Connecting to IMAP server').waitFor()
      await s.shoot('configure-progress')
      // Escape does not close the progress dialog
      await s.page.keyboard.press('Escape')
      expect(await bar.isVisible()).toBe(true)
      finish()
      await s.page.getByTestId('main-screen').waitFor()
      expect(s.core.account(1).config['ui.lastchatid']).toBe('10')
    })
  })
})

describe('account deletion and crash screen', () => {
  test('the account menu leads to the deletion screen of its account, which shows the size and deletes after unselecting', async () => {
    await withSession({ accounts: [[1, configured('alice@example.org')], [2, configured('bob@example.org', { fileSize: 5_300_000 })]], selected: 1 }, async s => {
      await s.page.getByTestId('main-screen').waitFor()
      await s.page.getByTestId('account-item-2').click({ button: 'right' })
      await s.page.getByTestId('account-menu-delete').click()
      await s.page.getByTestId('account-deletion-dialog').waitFor()
      await s.page.getByText('5.3 MB').waitFor()
      expect(s.core.requests('select_account').at(-1)?.params).toEqual([2])
      await s.axe()
      await s.shoot('account-deletion')
      await s.page.getByTestId('delete-account').click()
      await s.page.getByTestId('no-account-selected').waitFor()
      expect(s.core.requests('remove_account').map(r => r.params)).toEqual([[2]])
      await expect.poll(() => s.host.called('delete_webxdc_account_data').map(c => c.args)).toEqual([{ accountId: 2 }])
    })
  })

  test('a render failure shows the crash screen', async () => {
    // a display name that is no text makes the deletion card throw while rendering
    await withSession({ accounts: [[1, configured('alice@example.org', { displayName: { broken: true } })]], selected: 1 }, async s => {
      // which throws first depends on the component: the name as a child, or text work on it
      s.expected.push('Minified React error #31', 'is not a function', 'The app crashed')
      // the account's broken name may already fail the sidebar once it loads; else the deletion card fails it
      await s.page.locator('[data-testid="main-screen"], [data-testid="crash-screen"]').first().waitFor()
      await s.page.evaluate(() => avelinHarness.services.changeScreen?.('deleteAccount'))
      await s.page.getByTestId('crash-screen').waitFor()
      await expect.poll(() => s.page.getByTestId('crash-screen').innerText()).toContain('Avelin Version: 0.1.0 (git: test)')
      // the error line carries the source-mapped frames
      const crash = s.host.logs.find(l => l.message.startsWith('The app crashed'))!
      expect(crash.level).toBe(5)
      expect(crash.location).toMatch(/^:JS::renderer::CrashScreen::(CrashScreen\.)?componentDidCatch$/)
      expect(JSON.parse(crash.keyValues!.stack_trace)[0].fileName).toContain('CrashScreen.tsx')
      await s.shoot('crash-screen')
    })
  })
})

describe('feedback, alert and confirmation', () => {
  test('an Error event of the selected account shows a feedback box that stays until clicked', async () => {
    await withSession({ accounts: [[1, configured('alice@example.org')]], selected: 1 }, async s => {
      await s.page.getByTestId('main-screen').waitFor()
      // the screen takes the whole window, not the width of its text
      const [width, windowWidth] = await s.page.evaluate(() => [document.querySelector('[data-testid=main-screen]')!.getBoundingClientRect().width, window.innerWidth])
      expect(width).toBe(windowWidth)
      s.core.pushEvent(1, { kind: 'Error', msg: 'Connection refused' })
      s.core.pushEvent(2, { kind: 'Error', msg: 'Other account failed' })
      const box = s.page.locator('.user-feedback.error')
      await box.waitFor()
      expect(await box.innerText()).toBe('Connection refused')
      await s.shoot('feedback')
      await box.click()
      await box.waitFor({ state: 'detached' })
    })
  })

  test('alert and confirmation dialogs', async () => {
    await withSession({ accounts: [[1, configured('alice@example.org')]], selected: 1 }, async s => {
      await s.page.getByTestId('main-screen').waitFor()
      s.core.qr['https://example.org/page'] = { kind: 'url', url: 'https://example.org/page' }
      s.core.qr['OPENPGP4FPR:withdraw'] = { kind: 'withdrawVerifyGroup', grpname: 'Climbing', grpid: 'g1', contact_id: 1, fingerprint: 'F1', invitenumber: 'i1', authcode: 'a1' }
      await s.host.eventsReady()
      s.host.sendEvent({ event: 'deepLinkOpened', data: 'OPENPGP4FPR:withdraw' })
      const confirm = s.page.getByTestId('confirm-dialog')
      await confirm.waitFor()
      expect(await confirm.innerText()).toContain('Climbing')
      await s.axe()
      await s.shoot('confirmation')
      await s.page.keyboard.press('Escape')
      await confirm.waitFor({ state: 'detached' })
      expect(s.core.requests('set_config_from_qr')).toHaveLength(0)
      s.host.sendEvent({ event: 'deepLinkOpened', data: 'not a code' })
      const alert = s.page.getByTestId('alert-dialog')
      await alert.waitFor()
      s.expected.push('failed to process qr code', 'unknown qr code')
      await s.shoot('alert')
      await alert.getByTestId('alert-ok').click()
      await alert.waitFor({ state: 'detached' })
    })
  })
})

describe('host callbacks and relays', () => {
  test('webxdc events of any account are relayed to the app windows', async () => {
    await withSession({ accounts: [[1, configured('alice@example.org')], [2, configured('bob@example.org')]], selected: 1 }, async s => {
      await s.page.getByTestId('main-screen').waitFor()
      s.core.pushEvent(2, { kind: 'WebxdcStatusUpdate', msgId: 40, statusUpdateSerial: 1 })
      s.core.pushEvent(1, { kind: 'WebxdcRealtimeData', msgId: 41, data: [1, 2, 3] })
      s.core.pushEvent(1, { kind: 'MsgsChanged', chatId: 9, msgId: 42 })
      s.core.pushEvent(2, { kind: 'WebxdcInstanceDeleted', msgId: 43 })
      // each relay is a request of its own: sent together, they may arrive in any order
      const relayed = () =>
        s.host.commands
          .filter(c => c.name.startsWith('on_webxdc_'))
          .map(c => [c.name, c.args])
          .sort((a, b) => String(a[0]).localeCompare(String(b[0])))
      await expect.poll(relayed).toEqual([
        ['on_webxdc_message_changed', { accountId: 1, instanceId: 42 }],
        ['on_webxdc_message_deleted', { accountId: 2, instanceId: 43 }],
        ['on_webxdc_realtime_data', { accountId: 1, instanceId: 41, payload: [1, 2, 3] }],
        ['on_webxdc_status_update', { accountId: 2, instanceId: 40 }],
      ])
    })
  })

  test.each([
    ['on the first start', {}, 'welcome-dialog', 'This profile is not set up yet.', 'send-to-chat-first-start'],
    ['with no profile selected', { accounts: [[1, configured('alice@example.org')]], selected: null }, 'no-account-selected', 'No profile selected', null],
  ] as const)('an app file opened %s says there is no profile to send it from, in place of an empty chat picker', async (_name, options, screen, text, picture) => {
    await withSession(options as SessionOptions, async s => {
      await s.page.getByTestId(screen).waitFor()
      await expect.poll(() => s.host.called('ui_frontend_ready').length).toBe(1)
      const file = { fileName: 'poll.xdc', fileContent: Buffer.from('not really a zip').toString('base64') }
      s.host.sendEvent({ event: 'sendToChat', data: { options: { text: null, file }, account: null } })
      const alert = s.page.getByTestId('send-to-chat-no-account')
      await alert.waitFor()
      expect(await alert.innerText()).toContain(text)
      expect(await s.page.getByTestId('webxdc-save-to-chat-dialog').count()).toBe(0)
      if (picture) await s.shoot(picture)
      await alert.getByRole('button', { name: 'OK' }).click()
      await alert.waitFor({ state: 'detached' })
      expect(await s.page.getByTestId(screen).isVisible()).toBe(true)
      expect(s.host.called('write_temp_file_from_base64')).toEqual([])
    })
  })

  test('a notification click of another account stores its chat as last chat and selects it', async () => {
    await withSession({ accounts: [[1, configured('alice@example.org')], [2, configured('bob@example.org')]], selected: 1 }, async s => {
      // the clicked chat opens: the core knows it (else the page's fetch of it fails, and
      // whether that failure is logged before the test ends is a race)
      new ChatFixture([{ id: 17, name: 'Carol' }]).install(s.core)
      await s.page.getByTestId('main-screen').waitFor()
      await s.host.eventsReady()
      s.host.sendEvent({ event: 'notificationClick', data: { accountId: 2, chatId: 17, msgId: 0 } })
      await expect.poll(() => s.core.requests('select_account').map(r => r.params[0])).toEqual([1, 2])
      expect(s.core.account(2).config['ui.lastchatid']).toBe('17')
    })
  })

  test('with syncAllAccounts off, switching accounts stops the previous one and closes app windows', async () => {
    await withSession(
      { accounts: [[1, configured('alice@example.org')], [2, configured('bob@example.org')]], selected: 1, settings: { syncAllAccounts: false } },
      async s => {
        await s.page.getByTestId('main-screen').waitFor()
        await s.page.evaluate(() => avelinHarness.services.selectAccount!(2))
        await expect.poll(() => s.core.requests('start_io').map(r => r.params[0])).toEqual([1, 2])
        expect(s.core.requests('stop_io').map(r => r.params[0])).toEqual([1])
        expect(s.host.called('close_all_webxdc_instances')).toHaveLength(1)
      },
    )
  })

  test('with syncAllAccounts on, switching accounts stops nothing', async () => {
    await withSession({ accounts: [[1, configured('alice@example.org')], [2, configured('bob@example.org')]], selected: 1 }, async s => {
      await s.page.getByTestId('main-screen').waitFor()
      await s.page.evaluate(() => avelinHarness.services.selectAccount!(2))
      await expect.poll(() => s.core.requests('select_account').map(r => r.params[0])).toEqual([1, 2])
      expect(s.core.requests('stop_io')).toHaveLength(0)
      expect(s.host.called('close_all_webxdc_instances')).toHaveLength(0)
    })
  })

  test('a success message goes away by itself', async () => {
    await withSession({ accounts: [[1, configured('alice@example.org')]], selected: 1 }, async s => {
      await s.page.getByTestId('main-screen').waitFor()
      await s.page.evaluate(() => avelinHarness.services.userFeedback!({ type: 'success', text: 'Saved' }))
      const box = s.page.locator('.user-feedback.success')
      await box.waitFor()
      await box.waitFor({ state: 'detached' })
    })
  })
})

describe('developer tools', () => {
  test('the drag-area overlay paints drag regions red and their controls green, and goes away on the next call', async () => {
    await withSession({ accounts: [[1, configured('alice@example.org')]], selected: 1 }, async s => {
      await s.page.getByTestId('main-screen').waitFor()
      s.expected.push('the drag-region overlay reads a style property')
      await s.page.evaluate(() => (window as any).exp.showDragAreas())
      const overlay = s.page.locator('#drag-area-visualisation:popover-open')
      await overlay.waitFor()
      // the colour the overlay gives a point: a spot of the list header beside its search field
      // (a drag region) and the field's middle (a control in it)
      const colourAt = (where: 'header' | 'field') =>
        s.page.evaluate(w => {
          const header = document.querySelector('.chat-list-header')!.getBoundingClientRect()
          const field = document.getElementById('chat-list-search')!.getBoundingClientRect()
          const [x, y] = w === 'header' ? [header.left + 2, header.top + 2] : [field.left + field.width / 2, field.top + field.height / 2]
          const canvas = document.getElementById('drag-area-visualisation') as HTMLCanvasElement
          const [r, g, , a] = canvas.getContext('2d')!.getImageData(Math.round(x), Math.round(y), 1, 1).data
          return a === 0 ? 'none' : r > g ? 'red' : 'green'
          return a === 0 ? 'none' : r > g ? 'red' : 'green'
        }, where)
      await expect.poll(() => colourAt('header')).toBe('red')
      expect(await colourAt('field')).toBe('green')
      await s.shoot('drag-area-overlay')
      await s.page.evaluate(() => (window as any).exp.showDragAreas())
      await overlay.waitFor({ state: 'detached' })
      expect(await s.page.locator('#drag-area-visualisation').isHidden()).toBe(true)
    })
  })

  test('the console object hides the client and the runtime outside developer mode', async () => {
    await withSession({ accounts: [[1, fresh()]], selected: 1 }, async s => {
      await s.page.getByTestId('welcome-dialog').waitFor()
      await expect(s.page.evaluate(() => (window as any).exp.rpc)).rejects.toThrow('you need to enable devmode to access this.')
      // the runtime object is reachable only through the module that took it
      expect(await s.page.evaluate(() => 'r' in window)).toBe(false)
    })
    await withSession({ accounts: [[1, fresh()]], selected: 1, runConfig: { dev_mode: true } }, async s => {
      await s.page.getByTestId('welcome-dialog').waitFor()
      expect(await s.page.evaluate(async () => (await (window as any).exp.rpc.getAllAccountIds()) as number[])).toEqual([1])
    })
  })
})
