// The proxy and relay dialogs against the scripted core, opened from their real entries (the
// advanced settings, the onboarding menu, a scanned code): what reaches the core, what the
// rows show of a proxy's login, the close rules and the focus. Each state is kept as PNG in
// both themes and sizes.
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import type { Browser, Locator } from 'playwright-core'
import type { EnteredLoginParam } from '../../shell/web/src/backend/generated'
import { configured, fresh, launchBrowser, Session, type SessionOptions } from './harness'

let browser: Browser
beforeAll(async () => {
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
})

const SECRET_PROXY = 'socks5://alice:s3cret@127.0.0.1:1080'
const HTTP_PROXY = 'http://proxy.example:8080'
const SS_PROXY = 'ss://Y2hhY2hhMjAtaWV0Zi1wb2x5MTMwNTpzM2NyZXQ@198.51.100.7:8388#home'

const accounts = (config: Record<string, string> = {}): SessionOptions['accounts'] => [
  [1, configured('alice@one.example', { config: { configured_addr: 'alice@one.example', displayname: 'Alice', is_brisko: '0', bcc_self: '1', ...config } })],
]

async function withSession(options: SessionOptions, body: (s: Session) => Promise<void>) {
  const session = await Session.open(browser, options)
  for (const url of [SECRET_PROXY, HTTP_PROXY, SS_PROXY]) session.core.qr[url] = { kind: 'proxy', url, host: 'h', port: 1 }
  try {
    await session.host.eventsReady()
    await body(session)
    session.expectClean()
  } finally {
    await session.close()
  }
}

/** The advanced settings page, from the menu's host event. */
async function openAdvanced(s: Session): Promise<Locator> {
  await s.page.getByTestId('main-screen').waitFor()
  s.host.sendEvent({ event: 'showSettingsDialog' })
  const settings = s.page.getByTestId('settings-dialog')
  await settings.getByTestId('open-advanced').click()
  await settings.getByTestId('settings-page-advanced').waitFor()
  return settings
}

async function openProxy(s: Session): Promise<Locator> {
  const settings = await openAdvanced(s)
  await settings.getByTestId('open-proxy').click()
  const dialog = s.page.getByTestId('proxy-dialog')
  await dialog.waitFor()
  return dialog
}

async function openTransports(s: Session): Promise<Locator> {
  const settings = await openAdvanced(s)
  await settings.getByTestId('open-transports').click()
  const dialog = s.page.getByTestId('transports-dialog')
  await dialog.getByTestId('transport-row').first().waitFor()
  return dialog
}

const openCount = (s: Session) => s.page.locator('dialog[open]').count()
/** A click on the backdrop, away from any dialog. */
const clickOutside = (s: Session) => s.page.mouse.click(4, 4)
/** Two frames: whatever a click or key would have closed is gone by then. */
const settle = (s: Session) => s.page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))))
/** Tab runs through the dialog and back to its start; between rounds the browser's own UI may hold it, never the page behind. */
const focusStaysIn = async (s: Session, testId: string) => {
  const seen: string[] = []
  for (let i = 0; i < 24; i++) {
    await s.page.keyboard.press('Tab')
    seen.push(
      await s.page.evaluate(id => {
        const a = document.activeElement
        if (a === document.body) return 'browser'
        if (!document.querySelector(`[data-testid="${id}"]`)!.contains(a)) return 'outside'
        return a!.outerHTML
      }, testId),
    )
  }
  expect(seen).not.toContain('outside')
  const inside = seen.filter(f => f !== 'browser')
  expect(inside.length).toBeGreaterThan(new Set(inside).size)
}
const topAlert = (s: Session) => s.page.getByTestId('alert-dialog')
async function closeAlert(s: Session): Promise<string> {
  const alert = topAlert(s)
  await alert.waitFor()
  const text = (await alert.textContent()) ?? ''
  await alert.getByTestId('alert-ok').click()
  await alert.waitFor({ state: 'detached' })
  return text
}
const proxyWrites = (s: Session) => s.core.requests('batch_set_config').map(r => r.params[1])
const rowTexts = (dialog: Locator, testId: string) => dialog.getByTestId(testId).allTextContents()

async function addProxy(s: Session, dialog: Locator, url: string, stored = false) {
  if (!(await dialog.getByTestId('proxy-form').isVisible())) await dialog.getByTestId('proxy-show-form').click()
  await dialog.locator('#proxy-url').fill(url)
  await dialog.getByTestId('proxy-add').click()
  // a stored proxy closes the form: a next add starts from the closed form, not from one still closing
  if (stored) await dialog.getByTestId('proxy-form').waitFor({ state: 'detached' })
}

describe('proxies', () => {
  test('an empty list shows the form; an added proxy is stored active, the connections rebuilt, its login never shown', async () => {
    await withSession({ accounts: accounts(), selected: 1 }, async s => {
      const dialog = await openProxy(s)
      await dialog.getByTestId('proxy-form').waitFor()
      expect(await dialog.getByTestId('proxy-switch').count()).toBe(0)
      await s.axe()
      await s.shoot('proxy-empty')

      const add = dialog.getByTestId('proxy-add')
      for (const [text, enabled] of [
        ['s://x', false],
        ['ss://', false],
        ['ss://x', true],
      ] as const) {
        await dialog.locator('#proxy-url').fill(text)
        expect(await add.isEnabled()).toBe(enabled)
      }
      await dialog.locator('#proxy-url').fill(SECRET_PROXY)
      await s.shoot('proxy-add-form')
      const from = s.core.traffic.length
      await add.click()
      await expect.poll(() => rowTexts(dialog, 'proxy-row')).toEqual(['•••@127.0.0.1:1080socks5 · Connected'])
      expect(await dialog.getByTestId('proxy-form').count()).toBe(0)
      await expect.poll(() => proxyWrites(s)).toEqual([{ proxy_url: SECRET_PROXY, proxy_enabled: '1' }])
      // the connections are rebuilt after the write, in this order
      const rebuilt = () =>
        s.core.traffic
          .slice(from)
          .filter(t => t.direction === 'in' && ['batch_set_config', 'stop_io', 'start_io'].includes(t.message.method))
          .map(t => [t.message.method, t.message.params[0]])
      await expect.poll(rebuilt).toEqual([
        ['batch_set_config', 1],
        ['stop_io', 1],
        ['start_io', 1],
      ])

      await addProxy(s, dialog, HTTP_PROXY, true)
      await addProxy(s, dialog, SS_PROXY)
      await expect.poll(() => rowTexts(dialog, 'proxy-row')).toEqual(['•••@127.0.0.1:1080socks5', 'proxy.example:8080http', '•••@198.51.100.7:8388ss · Connected'])
      await expect.poll(() => proxyWrites(s).at(-1)).toEqual({ proxy_url: [SS_PROXY, SECRET_PROXY, HTTP_PROXY].join('\n'), proxy_enabled: '1' })
      await s.axe()
      await s.shoot('proxy-list')
      // nothing on the screen gives away a login or a secret, copy and delete labels included
      const shown = await s.page.evaluate(() => document.body.innerHTML)
      expect(shown).not.toMatch(/s3cret|alice:|Y2hh/)

      // the copy takes the whole URL, the alert names it as its row does
      await dialog.getByRole('button', { name: 'Copy to Clipboard •••@127.0.0.1:1080' }).click()
      expect(await closeAlert(s)).toBe('•••@127.0.0.1:1080\nCopied to clipboardOK')
      expect(s.host.clipboard.at(-1)).toBe(SECRET_PROXY)

      await addProxy(s, dialog, HTTP_PROXY)
      expect(await closeAlert(s)).toBe('Invalid or unsupported proxy.\nProxy already existsOK')
      expect(s.core.requests('check_qr').map(r => r.params[1])).toEqual([SECRET_PROXY, HTTP_PROXY, SS_PROXY])
      await dialog.getByText('proxy.example:8080', { exact: true }).click()
      expect(await dialog.getByTestId('proxy-row').nth(1).locator('input').isChecked()).toBe(true)
      await expect.poll(() => proxyWrites(s).at(-1)).toEqual({ proxy_url: [HTTP_PROXY, SECRET_PROXY, SS_PROXY].join('\n'), proxy_enabled: '1' })
      await s.shoot('proxy-list-form')

      // switching off keeps the list; none is active, and none shows the connectivity
      await dialog.getByTestId('proxy-switch').locator('input').click()
      await expect.poll(() => proxyWrites(s).at(-1)).toEqual({ proxy_url: [SECRET_PROXY, HTTP_PROXY, SS_PROXY].join('\n'), proxy_enabled: '0' })
      expect(await dialog.locator('input[type=radio]:checked').count()).toBe(0)
      expect(await dialog.locator('.proxy-row-connectivity').count()).toBe(0)

      await focusStaysIn(s, 'proxy-dialog')
      await clickOutside(s)
      await settle(s)
      expect(await openCount(s)).toBe(2)
      // Escape closes only the proxy dialog, the settings stay on their page
      await s.page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })
      expect(await s.page.getByTestId('settings-page-advanced').isVisible()).toBe(true)
    })
  })

  test('the connectivity of the active row follows the core, read again after a change', async () => {
    await withSession({ accounts: accounts({ proxy_enabled: '1', proxy_url: HTTP_PROXY }), selected: 1 }, async s => {
      const dialog = await openProxy(s)
      await expect.poll(() => rowTexts(dialog, 'proxy-row')).toEqual(['proxy.example:8080http · Connected'])
      s.core.handlers.set('get_connectivity', () => 2000)
      s.core.pushEvent(1, { kind: 'ConnectivityChanged' })
      await expect.poll(() => rowTexts(dialog, 'proxy-row')).toEqual(['proxy.example:8080http · Connecting…'])
      expect(proxyWrites(s)).toEqual([])
    })
  })

  test('deleting the active one of three makes the first remaining active; the last one gone switches off', async () => {
    const stored = [HTTP_PROXY, SECRET_PROXY, SS_PROXY].join('\n')
    await withSession({ accounts: accounts({ proxy_enabled: '1', proxy_url: stored }), selected: 1 }, async s => {
      const dialog = await openProxy(s)
      await expect.poll(() => dialog.getByTestId('proxy-row').count()).toBe(3)
      expect(await dialog.getByTestId('proxy-form').count()).toBe(0)
      await dialog.getByRole('button', { name: 'Delete proxy.example:8080' }).click()
      await expect.poll(() => proxyWrites(s)).toEqual([{ proxy_url: [SECRET_PROXY, SS_PROXY].join('\n'), proxy_enabled: '1' }])
      expect(await dialog.getByTestId('proxy-row').first().locator('input').isChecked()).toBe(true)
      await dialog.getByRole('button', { name: 'Delete •••@198.51.100.7:8388' }).click()
      await dialog.getByRole('button', { name: 'Delete •••@127.0.0.1:1080' }).click()
      await expect.poll(() => proxyWrites(s).at(-1)).toEqual({ proxy_url: '', proxy_enabled: '0' })
      expect(proxyWrites(s)).toHaveLength(3)
      await dialog.getByTestId('proxy-form').waitFor()
      expect(await dialog.getByTestId('proxy-switch').count()).toBe(0)
    })
  })

  test('switched on with no proxy stored, it cannot be closed until one is added', async () => {
    await withSession({ accounts: accounts({ proxy_enabled: '1', proxy_url: '' }), selected: 1 }, async s => {
      const dialog = await openProxy(s)
      await dialog.getByTestId('proxy-form').waitFor()
      await s.page.keyboard.press('Escape')
      await settle(s)
      expect(await dialog.isVisible()).toBe(true)
      await dialog.getByTestId('dialog-header-close').click()
      await topAlert(s).waitFor()
      await s.shoot('proxy-invalid')
      expect(await closeAlert(s)).toBe('Invalid or unsupported proxy.OK')
      expect(await dialog.isVisible()).toBe(true)
      await addProxy(s, dialog, HTTP_PROXY)
      await dialog.getByTestId('proxy-row').waitFor()
      await s.page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })
      await expect.poll(() => proxyWrites(s)).toEqual([{ proxy_url: HTTP_PROXY, proxy_enabled: '1' }])
    })
  })

  test('a code the core does not take as a proxy, and a failed write, end in alerts; nothing is stored', async () => {
    await withSession({ accounts: accounts(), selected: 1 }, async s => {
      s.core.qr['socks5://nohost'] = { kind: 'text', text: 'socks5://nohost' }
      const dialog = await openProxy(s)
      await addProxy(s, dialog, 'socks5://nohost')
      expect(await closeAlert(s)).toBe('Invalid or unsupported proxy.OK')
      await addProxy(s, dialog, 'socks5://unknown')
      await topAlert(s).waitFor()
      await s.shoot('proxy-error')
      expect(await closeAlert(s)).toBe('Invalid or unsupported proxy.\nunknown qr codeOK')
      expect(await dialog.getByTestId('proxy-row').count()).toBe(0)
      expect(proxyWrites(s)).toEqual([])

      s.core.handlers.set('batch_set_config', () => {
        throw new Error('database is locked')
      })
      s.expected.push('failed to update proxy settings')
      await addProxy(s, dialog, HTTP_PROXY)
      expect(await closeAlert(s)).toBe('database is lockedOK')
      expect(s.core.requests('stop_io').filter(r => r.params[0] === 1)).toHaveLength(0)
      await s.page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })

      // settings that fail to load are not shown, so that no change can store over them
      s.core.handlers.set('batch_get_config', ([, keys]) => {
        if ((keys as string[]).includes('proxy_url')) throw new Error('no such account')
        return {}
      })
      s.expected.push('failed to load proxy settings')
      await s.page.getByTestId('open-proxy').click()
      expect(await closeAlert(s)).toBe('no such accountOK')
      expect(await dialog.count()).toBe(0)
    })
  })

  test('the scan button adds a scanned proxy code; any other code is refused', async () => {
    await withSession({ accounts: accounts(), selected: 1 }, async s => {
      // no camera here: the scanner says so in the log and is used through its paste button
      s.expected.push('could not start the camera')
      s.core.qr['avaccount:relay.example'] = { kind: 'account', domain: 'relay.example' }
      const dialog = await openProxy(s)
      const scan = async (text: string) => {
        await dialog.getByTestId('proxy-scan').click()
        const scanner = s.page.getByTestId('basic-qr-scanner')
        s.host.clipboard.push(text)
        await scanner.getByTestId('qr-scan-paste').click()
        await scanner.waitFor({ state: 'detached' })
      }
      await scan('avaccount:relay.example')
      expect(await closeAlert(s)).toBe('Invalid or unsupported proxy.OK')
      await scan(SS_PROXY)
      await expect.poll(() => rowTexts(dialog, 'proxy-row')).toEqual(['•••@198.51.100.7:8388ss · Connected'])
      await expect.poll(() => proxyWrites(s)).toEqual([{ proxy_url: SS_PROXY, proxy_enabled: '1' }])
    })
  })

  test('a proxy code scanned in a configured account is added on opening', async () => {
    await withSession({ accounts: accounts({ proxy_enabled: '0', proxy_url: HTTP_PROXY }), selected: 1 }, async s => {
      await s.page.getByTestId('main-screen').waitFor()
      s.host.sendEvent({ event: 'deepLinkOpened', data: SECRET_PROXY })
      await s.page.getByTestId('confirm-ok').click()
      const dialog = s.page.getByTestId('proxy-dialog')
      await expect.poll(() => rowTexts(dialog, 'proxy-row')).toEqual(['proxy.example:8080http', '•••@127.0.0.1:1080socks5 · Connected'])
      await expect.poll(() => proxyWrites(s)).toEqual([{ proxy_url: [SECRET_PROXY, HTTP_PROXY].join('\n'), proxy_enabled: '1' }])
      // outside the settings Escape closes it just the same
      await s.page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })
    })
  })

  test('from the onboarding menu, before the account is configured: no connectivity is asked or shown', async () => {
    await withSession({ accounts: [[1, fresh()]], selected: 1 }, async s => {
      await s.page.getByTestId('create-instant-account').click()
      await s.page.getByRole('button', { name: 'More Options' }).click()
      await s.page.getByText('Use Proxy', { exact: true }).click()
      const dialog = s.page.getByTestId('proxy-dialog')
      await dialog.getByTestId('proxy-form').waitFor()
      const asked = s.core.requests('get_connectivity').length
      await addProxy(s, dialog, HTTP_PROXY)
      await expect.poll(() => rowTexts(dialog, 'proxy-row')).toEqual(['proxy.example:8080http'])
      expect(s.core.requests('get_connectivity').length).toBe(asked)
      await s.shoot('proxy-onboarding')
      await s.page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })
    })
  })
})

const transport = (addr: string): EnteredLoginParam => ({
  addr,
  // the core hands transports out without passwords
  password: '',
  imapServer: 'imap.' + addr.split('@')[1],
  imapPort: 993,
  imapSecurity: 'ssl',
  imapUser: null,
  smtpServer: null,
  smtpPort: null,
  smtpSecurity: null,
  smtpUser: null,
  smtpPassword: null,
  certificateChecks: null,
  oauth2: null,
})

/** Two relays in the core; deleting one takes it out. */
function scriptTransports(s: Session, addrs = ['alice@one.example', 'alice@two.example']) {
  // no camera here: the scanner says so in the log and is used through its paste button
  s.expected.push('could not start the camera')
  const list = addrs.map(transport)
  s.core.handlers.set('list_transports', () => structuredClone(list))
  s.core.handlers.set('delete_transport', ([, addr]) => {
    list.splice(
      list.findIndex(t => t.addr === addr),
      1,
    )
  })
  return list
}

describe('relays', () => {
  test('the default relay is marked and cannot be deleted; a click makes another one default before the core answers', async () => {
    await withSession({ accounts: accounts(), selected: 1 }, async s => {
      scriptTransports(s)
      const dialog = await openTransports(s)
      expect(await rowTexts(dialog, 'transport-row')).toEqual(['one.example (Default)alice', 'two.examplealice'])
      expect(await dialog.getByRole('button', { name: /^Delete/ }).count()).toBe(1)
      await s.axe()
      await s.shoot('transports-list')
      await focusStaysIn(s, 'transports-dialog')

      let answer!: () => void
      s.core.handlers.set('set_config', ([id, key, value], core) => new Promise<void>(r => (answer = r)).then(() => void (core.account(id).config[key] = value)))
      const loads = s.core.requests('list_transports').length
      await dialog.getByText('two.example').click()
      const second = dialog.getByTestId('transport-row').nth(1).locator('input')
      await expect.poll(() => second.isChecked()).toBe(true)
      await expect.poll(() => rowTexts(dialog, 'transport-row')).toEqual(['one.examplealice', 'two.example (Default)alice'])
      // the start-up's own write of the idle switch is not the dialog's business
      await expect.poll(() => s.core.requests('set_config').map(r => r.params).filter(p => p[1] !== 'disable_idle')).toEqual([[1, 'configured_addr', 'alice@two.example']])
      answer()
      await expect.poll(() => s.core.requests('list_transports').length).toBe(loads + 1)

      // the other one now has the delete button; removing asks first
      await dialog.getByRole('button', { name: 'Delete alice@one.example' }).click()
      const ask = s.page.getByTestId('confirm-dialog')
      expect(await ask.textContent()).toContain('Remove the relay alice@one.example?')
      await ask.getByTestId('confirm-cancel').click()
      expect(s.core.requests('delete_transport')).toHaveLength(0)
      await dialog.getByRole('button', { name: 'Delete alice@one.example' }).click()
      await ask.getByTestId('confirm-ok').click()
      await expect.poll(() => rowTexts(dialog, 'transport-row')).toEqual(['two.example (Default)alice'])
      expect(s.core.requests('delete_transport').map(r => r.params)).toEqual([[1, 'alice@one.example']])

      // a change in the core reloads the list
      const before = s.core.requests('list_transports').length
      s.core.pushEvent(1, { kind: 'TransportsModified' })
      await expect.poll(() => s.core.requests('list_transports').length).toBe(before + 1)

      // an outside click closes it, the settings stay
      await clickOutside(s)
      await dialog.waitFor({ state: 'detached' })
      expect(await s.page.getByTestId('settings-page-advanced').isVisible()).toBe(true)
    })
  })

  test('editing shows an empty password with a hint: left empty, nothing is sent for it; a typed one is sent', async () => {
    await withSession({ accounts: accounts(), selected: 1 }, async s => {
      scriptTransports(s)
      const transports = await openTransports(s)
      await transports.getByRole('button', { name: 'Edit Relay alice@two.example' }).click()
      const dialog = s.page.getByTestId('edit-transport-dialog')
      await expect.poll(() => dialog.locator('#addr').inputValue()).toBe('alice@two.example')
      expect(await dialog.getByRole('heading').first().textContent()).toBe('Log In with Existing E-Mail')
      expect(await dialog.locator('#password').inputValue()).toBe('')
      expect(await dialog.getByText('Leave the password empty to keep the stored one.').isVisible()).toBe(true)
      expect(await dialog.locator('#addr').isDisabled()).toBe(true)
      await s.axe()
      await s.shoot('transport-edit')
      await clickOutside(s)
      await settle(s)
      expect(await dialog.isVisible()).toBe(true)
      await focusStaysIn(s, 'edit-transport-dialog')

      await dialog.getByRole('button', { name: 'Log In' }).click()
      await dialog.waitFor({ state: 'detached' })
      expect(s.core.requests('add_or_update_transport').map(r => r.params)).toEqual([[1, transport('alice@two.example')]])

      await transports.getByRole('button', { name: 'Edit Relay alice@two.example' }).click()
      await dialog.locator('#password').fill('n3w-pass')
      s.core.handlers.set('add_or_update_transport', () => {
        throw new Error('Invalid login: authentication failed')
      })
      s.expected.push('configure error')
      await dialog.getByRole('button', { name: 'Log In' }).click()
      await topAlert(s).waitFor()
      await s.shoot('transport-edit-error')
      expect(await closeAlert(s)).toBe('Invalid login: authentication failedOK')
      expect(s.core.requests('add_or_update_transport').at(-1)!.params[1]).toEqual({ ...transport('alice@two.example'), password: 'n3w-pass' })
      // a failure keeps the form open with what was typed
      expect(await dialog.locator('#password').inputValue()).toBe('n3w-pass')
      await dialog.getByRole('button', { name: 'Cancel' }).click()
      await dialog.waitFor({ state: 'detached' })
    })
  })

  test('on a relay-family profile the edit form is headed as a relay; without an address it edits the default', async () => {
    await withSession({ accounts: accounts({ is_brisko: '1' }), selected: 1 }, async s => {
      scriptTransports(s)
      await s.page.getByTestId('main-screen').waitFor()
      // the legacy options are not offered on this kind of profile
      const settings = await openAdvanced(s)
      expect(await settings.getByText('Legacy Options').count()).toBe(0)
      await settings.getByTestId('open-transports').click()
      const transports = s.page.getByTestId('transports-dialog')
      await transports.getByRole('button', { name: 'Edit Relay alice@one.example' }).click()
      const dialog = s.page.getByTestId('edit-transport-dialog')
      await expect.poll(() => dialog.getByRole('heading').first().textContent()).toBe('Edit Relay')
      expect(await dialog.locator('#addr').inputValue()).toBe('alice@one.example')
      await s.shoot('transport-edit-relay')
      await s.page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })
    })
  })

  test('a scanned relay code asks with its domain and the multi-device note, then adds it and reloads', async () => {
    await withSession({ accounts: accounts(), selected: 1 }, async s => {
      const list = scriptTransports(s)
      s.core.qr['avaccount:relay.example'] = { kind: 'account', domain: 'relay.example' }
      s.core.qr['avlogin:bob@mail.example'] = { kind: 'login', address: 'bob@mail.example' }
      s.core.handlers.set('add_transport_from_qr', () => void list.push(transport('alice@relay.example')))
      const dialog = await openTransports(s)
      const scan = async (text: string) => {
        await dialog.getByTestId('transport-add').click()
        const scanner = s.page.getByTestId('basic-qr-scanner')
        await scanner.waitFor()
        s.host.clipboard.push(text)
        await scanner.getByTestId('qr-scan-paste').click()
        await scanner.waitFor({ state: 'detached' })
      }

      await scan('avaccount:relay.example')
      const ask = s.page.getByTestId('add-transport-dialog')
      await expect.poll(() => ask.locator('p').textContent()).toBe(
        'Add this relay?\n relay.example\n\nNote if using multi-device:\nbefore changing or adding transports make sure all other devices have at least version 2.33.0 installed. Otherwise they will run out of sync.',
      )
      await s.axe()
      await s.shoot('transport-add-question')
      await ask.getByTestId('confirm-ok').click()
      await ask.waitFor({ state: 'detached' })
      expect(s.core.requests('add_transport_from_qr').map(r => r.params)).toEqual([[1, 'avaccount:relay.example']])
      await expect.poll(() => dialog.getByTestId('transport-row').count()).toBe(3)

      // No adds nothing; a failure says why
      await scan('avlogin:bob@mail.example')
      await expect.poll(() => ask.locator('p').textContent()).toContain('Add this relay?\n bob@mail.example')
      await ask.getByTestId('confirm-cancel').click()
      expect(s.core.requests('add_transport_from_qr')).toHaveLength(1)
      s.core.handlers.set('add_transport_from_qr', () => {
        throw new Error('no network')
      })
      s.expected.push('adding the relay failed')
      await scan('avlogin:bob@mail.example')
      await ask.getByTestId('confirm-ok').click()
      await topAlert(s).waitFor()
      await s.shoot('transport-add-error')
      expect(await closeAlert(s)).toBe('Relay could not be added. no networkOK')
      expect(await dialog.getByTestId('transport-row').count()).toBe(3)

      // a code of any other kind is no relay
      await scan(HTTP_PROXY)
      expect(await closeAlert(s)).toBe('This QR code does not contain a relay.OK')
    })
  })

  test('without multi-device the question has no note', async () => {
    await withSession({ accounts: accounts({ bcc_self: '0' }), selected: 1 }, async s => {
      scriptTransports(s)
      s.core.qr['avaccount:relay.example'] = { kind: 'account', domain: 'relay.example' }
      const dialog = await openTransports(s)
      await dialog.getByTestId('transport-add').click()
      s.host.clipboard.push('avaccount:relay.example')
      await s.page.getByTestId('qr-scan-paste').click()
      const ask = s.page.getByTestId('add-transport-dialog')
      await expect.poll(() => ask.locator('p').textContent()).toBe('Add this relay?\n relay.example')
      await s.page.keyboard.press('Escape')
      await ask.waitFor({ state: 'detached' })
      expect(s.core.requests('add_transport_from_qr')).toHaveLength(0)
    })
  })
})
