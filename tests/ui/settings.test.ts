// The settings dialog against the scripted core, opened from the menu's host event: each page
// changes its settings and the test checks what reached the core (set_config) or the host
// (settings_set); each page is kept as PNG in both themes and sizes.
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import type { Browser, Locator } from 'playwright-core'
import { configured, launchBrowser, Session, type SessionOptions } from './harness'

let browser: Browser
beforeAll(async () => {
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
})

const CONFIG = {
  configured_addr: 'alice@example.org',
  displayname: 'Alice',
  selfstatus: 'Sent from\nmy desk',
  mdns_enabled: '1',
  show_emails: '2',
  bcc_self: '1',
  delete_device_after: '0',
  delete_server_after: '0',
  download_limit: '0',
  only_fetch_mvbox: '0',
  mvbox_move: '1',
  media_quality: '0',
  is_brisko: '0',
  webxdc_realtime_enabled: '1',
}

const account = (extra: Record<string, string> = {}): SessionOptions['accounts'] => [
  [1, configured('alice@example.org', { config: { ...CONFIG, ...extra } })],
]

async function withSettings(body: (s: Session, dialog: Locator) => Promise<void>, options: SessionOptions = {}) {
  const session = await Session.open(browser, { accounts: account(), selected: 1, ...options })
  session.core.handlers.set('estimate_auto_deletion_count', () => 42)
  try {
    await session.page.getByTestId('main-screen').waitFor()
    await session.host.eventsReady()
    session.host.sendEvent({ event: 'showSettingsDialog' })
    const dialog = session.page.getByTestId('settings-dialog')
    await dialog.getByTestId('settings-profile').waitFor()
    await body(session, dialog)
    session.expectClean()
  } finally {
    await session.close()
  }
}

// the start-up's own write of the idle switch is not the settings' business
const setConfigCalls = (s: Session) => s.core.requests('set_config').map(r => r.params).filter(p => p[1] !== 'disable_idle')
const desktopWrites = (s: Session) => s.host.called('settings_set').map(c => [c.args.key, c.args.value])
const flag = (s: Session) => s.page.evaluate(() => avelinHarness.services.settingsOpened)
const toggle = (dialog: Locator, key: string) => dialog.getByTestId('setting-' + key).locator('input').click()
const isOn = (dialog: Locator, key: string) => dialog.getByTestId('setting-' + key).locator('input').isChecked()
const isDisabled = (dialog: Locator, key: string) => dialog.getByTestId('setting-' + key).locator('input').isDisabled()

/** Opens a selector, picks the option by its label and saves. */
async function choose(s: Session, dialog: Locator, key: string, label: string) {
  await dialog.getByTestId('setting-' + key).click()
  const select = s.page.getByTestId('small-select-dialog')
  await select.getByText(label, { exact: true }).click()
  await select.getByRole('button', { name: 'Save' }).click()
  await select.waitFor({ state: 'detached' })
}

describe('main page', () => {
  test('shows the profile and the connectivity word, follows its changes, and opens the sub-pages', async () => {
    await withSettings(async (s, dialog) => {
      expect(await dialog.getByTestId('settings-profile').textContent()).toContain('AliceSent from my desk')
      const connectivity = dialog.getByTestId('open-connectivity')
      await expect.poll(() => connectivity.textContent()).toBe('Connectivity (Connected)')
      s.core.handlers.set('get_connectivity', () => 2000)
      s.core.pushEvent(1, { kind: 'ConnectivityChanged' })
      await expect.poll(() => connectivity.textContent()).toBe('Connectivity (Connecting)')
      expect(await flag(s)).toBe(true)
      await s.page.keyboard.press('Tab')
      expect(await s.page.evaluate(() => document.querySelector('[data-testid="settings-dialog"]')!.contains(document.activeElement))).toBe(true)
      await s.axe()
      await s.shoot('settings-main')

      await dialog.getByTestId('open-donate').click()
      await expect.poll(() => s.host.called('open_url').map(c => c.args.url)).toEqual(['https://avelin.org/donate'])
      await dialog.getByTestId('open-help').click()
      await expect.poll(() => s.host.called('open_help_window').length).toBe(1)

      // Escape on a sub-page returns to the main page, the back button too, each with the
      // focus on the row that opened the sub-page; on the main page Escape closes
      const focused = () => s.page.evaluate(() => document.activeElement?.getAttribute('data-testid'))
      await dialog.getByTestId('open-chats-and-media').focus()
      await s.page.keyboard.press('Enter')
      await dialog.getByTestId('settings-page-chats_and_media').waitFor()
      await s.page.keyboard.press('Escape')
      await dialog.getByTestId('settings-page-main').waitFor()
      await expect.poll(focused).toBe('open-chats-and-media')
      await dialog.getByTestId('open-advanced').click()
      await dialog.getByTestId('dialog-header-back').click()
      await dialog.getByTestId('settings-page-main').waitFor()
      await expect.poll(focused).toBe('open-advanced')

      // the pages share one scrolling body: a sub-page opens at its top, and the main page
      // comes back where it was left
      await s.page.setViewportSize({ width: 800, height: 480 })
      const body = dialog.locator('.av-dialog-body')
      const scrollOf = () => body.evaluate(e => e.scrollTop)
      await body.evaluate(e => (e.scrollTop = 60))
      const left = await scrollOf()
      expect(left).toBeGreaterThan(0)
      await dialog.getByTestId('open-advanced').dispatchEvent('click')
      await dialog.getByTestId('settings-page-advanced').waitFor()
      expect(await scrollOf()).toBe(0)
      await body.evaluate(e => (e.scrollTop = e.scrollHeight))
      expect(await scrollOf()).toBeGreaterThan(left)
      await dialog.getByTestId('dialog-header-back').dispatchEvent('click')
      await dialog.getByTestId('settings-page-main').waitFor()
      expect(await scrollOf()).toBe(left)

      await s.page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })
      expect(await flag(s)).toBe(false)
    })
  })

  test('a profile without name and status shows the placeholders; Ctrl+, opens it once', async () => {
    await withSettings(
      async (s, dialog) => {
        expect(await dialog.getByTestId('settings-profile').textContent()).toContain('Your ProfileSignature Text')
        await s.page.keyboard.press('Escape')
        await dialog.waitFor({ state: 'detached' })
        await s.page.keyboard.press('Control+,')
        await dialog.getByTestId('settings-profile').waitFor()
        // the key is handled as it is pressed; two frames later a second dialog would be drawn
        await s.page.keyboard.press('Control+,')
        const open = await s.page.evaluate(async () => {
          await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))
          return document.querySelectorAll('dialog[open]').length
        })
        expect(open).toBe(1)
        expect(await flag(s)).toBe(true)
      },
      { accounts: account({ displayname: '', selfstatus: '' }) },
    )
  })

  test('the second device closes the settings behind it', async () => {
    await withSettings(async (s, dialog) => {
      await dialog.getByTestId('open-second-device').click()
      await dialog.waitFor({ state: 'detached' })
      // the offer to a second device is what is left open
      expect(await s.page.locator('dialog[open]').count()).toBe(1)
    })
  })
})

describe('chats and media', () => {
  test('switches and selectors write their keys; deletion asks with the estimate unless it is never', async () => {
    await withSettings(async (s, dialog) => {
      await dialog.getByTestId('open-chats-and-media').click()
      await dialog.getByTestId('settings-page-chats_and_media').waitFor()
      await s.shoot('settings-chats-and-media')

      await toggle(dialog, 'mdns_enabled')
      await toggle(dialog, 'enterKeySends')
      await choose(s, dialog, 'media_quality', 'Worse quality, small size')
      await choose(s, dialog, 'download_limit', 'Up to 160 KiB, most worse quality images')
      await expect.poll(() => dialog.getByTestId('setting-download_limit').textContent()).toContain('Up to 160 KiB')
      await choose(s, dialog, 'delete_server_after', 'Never')
      await expect
        .poll(() => setConfigCalls(s))
        .toEqual([
          [1, 'mdns_enabled', '0'],
          [1, 'media_quality', '1'],
          [1, 'download_limit', '163840'],
          [1, 'delete_server_after', '0'],
        ])
      await expect.poll(() => desktopWrites(s)).toEqual([['enterKeySends', true]])
      expect(s.core.requests('estimate_auto_deletion_count')).toEqual([])

      await choose(s, dialog, 'delete_device_after', 'After 1 week')
      const confirm = s.page.getByTestId('autodelete-confirmation')
      await confirm.waitFor()
      expect(s.core.requests('estimate_auto_deletion_count').map(r => r.params)).toEqual([[1, false, 604800]])
      expect(await confirm.textContent()).toContain('delete 42 messages now, and all messages older than "After 1 week"')
      const ok = confirm.getByRole('button', { name: 'OK' })
      expect(await ok.isDisabled()).toBe(true)
      await s.shoot('settings-autodelete-confirmation')
      await confirm.getByTestId('autodelete-confirm-box').check()
      await ok.click()
      await expect.poll(() => setConfigCalls(s).at(-1)).toEqual([1, 'delete_device_after', '604800'])
      await expect.poll(() => dialog.getByTestId('setting-delete_device_after').textContent()).toContain('After 1 week')

      // cancel writes nothing
      await choose(s, dialog, 'delete_server_after', 'At once')
      await confirm.getByRole('button', { name: 'Cancel' }).click()
      await confirm.waitFor({ state: 'detached' })
      expect(s.core.requests('estimate_auto_deletion_count').map(r => r.params).at(-1)).toEqual([1, true, 1])
      expect(setConfigCalls(s)).toHaveLength(5)
    })
  })

  test('the backup export asks, takes a folder, shows its progress until the core is done and tells where the file went', async () => {
    await withSettings(async (s, dialog) => {
      let finish!: () => void
      s.core.handlers.set('export_backup', ([id, folder]) => {
        s.core.pushEvent(id, { kind: 'ImexFileWritten', path: folder + '/avelin-backup.tar' })
        return new Promise<void>(r => (finish = r))
      })
      await dialog.getByTestId('open-chats-and-media').click()
      const start = async () => {
        await dialog.getByTestId('export-backup').click()
        await s.page.getByTestId('confirm-dialog').getByRole('button', { name: 'Start Backup' }).click()
      }
      // no folder chosen: nothing starts
      await start()
      await expect.poll(() => s.host.called('show_open_file_dialog').length).toBe(1)
      expect(s.host.called('show_open_file_dialog')[0].args).toMatchObject({
        title: 'Export Backup',
        properties: ['openDirectory', 'createDirectory'],
        defaultPath: '/home/test/downloads',
      })
      s.host.dialogAnswers.push(['/home/test/backups'])
      await start()
      await expect.poll(() => s.core.requests('export_backup').map(r => r.params)).toEqual([[1, '/home/test/backups', null]])
      const open = s.page.locator('dialog[open]')
      await expect.poll(() => open.count()).toBe(2)
      finish()
      await expect.poll(() => open.count()).toBe(1)
      await expect.poll(() => s.page.locator('.user-feedback').textContent()).toBe('Backup written to /home/test/backups/avelin-backup.tar')
      // the folder is offered again next time
      await start()
      await expect.poll(() => s.host.called('show_open_file_dialog').at(-1)?.args.defaultPath).toBe('/home/test/backups')
    })
  })

  test('when the start folder cannot be found, the backup export, the background and the profile picture say so', async () => {
    await withSettings(async (s, dialog) => {
      s.expected.push('status of 500', 'backup-export not started', 'background image not set')
      const toast = s.page.locator('.user-feedback.error')
      // each step fails with a text of its own, so that each toast is told apart
      const failsWith = (text: string) => expect.poll(() => toast.textContent()).toBe(text)
      s.host.failing.set('get_app_path', 'no downloads folder')
      await dialog.getByTestId('open-chats-and-media').click()
      await dialog.getByTestId('export-backup').click()
      await s.page.getByTestId('confirm-dialog').getByRole('button', { name: 'Start Backup' }).click()
      await failsWith('no downloads folder')
      await s.shoot('settings-backup-export-failed')
      await s.page.keyboard.press('Escape')

      s.host.failing.set('get_app_path', 'no pictures folder')
      await dialog.getByTestId('open-appearance').click()
      await dialog.getByTestId('background-custom-image').click()
      await failsWith('no pictures folder')
      await s.page.keyboard.press('Escape')

      s.host.failing.set('get_app_path', 'no pictures folder for the profile')
      await dialog.getByTestId('settings-profile').click()
      await s.page.getByTestId('edit-profile-dialog').getByTestId('image-select').click()
      await failsWith('no pictures folder for the profile')
      expect(s.host.called('show_open_file_dialog')).toEqual([])
    })
  })

  test('a relay-family account has neither server deletion nor legacy options', async () => {
    await withSettings(
      async (s, dialog) => {
        await dialog.getByTestId('open-chats-and-media').click()
        await dialog.getByTestId('setting-delete_device_after').waitFor()
        expect(await dialog.getByTestId('setting-delete_server_after').count()).toBe(0)
        await s.page.keyboard.press('Escape')
        await dialog.getByTestId('open-advanced').click()
        await dialog.getByTestId('setting-webxdc_realtime_enabled').waitFor()
        expect(await dialog.getByText('Legacy Options').count()).toBe(0)
        expect(await dialog.getByTestId('setting-mvbox_move').count()).toBe(0)
      },
      { accounts: account({ is_brisko: '1' }) },
    )
  })
})

describe('notifications', () => {
  test('volume, mute and the switches that depend on notifications and muting', async () => {
    await withSettings(
      async (s, dialog) => {
        await dialog.getByTestId('open-notifications').click()
        const volume = dialog.getByTestId('setting-inChatSoundsVolume')
        await expect.poll(() => volume.textContent()).toContain('30%')
        await s.shoot('settings-notifications')
        await choose(s, dialog, 'inChatSoundsVolume', 'Muted')
        await expect.poll(() => volume.textContent()).toContain('Muted')

        expect(await isOn(dialog, 'isMentionsEnabled')).toBe(true)
        await toggle(dialog, 'muted')
        await expect.poll(() => setConfigCalls(s)).toEqual([[1, 'is_muted', '1']])
        // muted: the mentions switch shows off and cannot be changed
        await expect.poll(() => isDisabled(dialog, 'isMentionsEnabled')).toBe(true)
        expect(await isOn(dialog, 'isMentionsEnabled')).toBe(false)

        await toggle(dialog, 'notifications')
        await expect.poll(() => isDisabled(dialog, 'showNotificationContent')).toBe(true)
        expect(await isDisabled(dialog, 'muted')).toBe(true)
        expect(desktopWrites(s)).toEqual([
          ['inChatSoundsVolume', 0],
          ['notifications', false],
        ])
      },
      { settings: { inChatSoundsVolume: 0.3, isMentionsEnabled: true } },
    )
  })
})

describe('appearance', () => {
  test('a theme restyles at once, cancel and Escape restore the one of the opening, save keeps it', async () => {
    await withSettings(async (s, dialog) => {
      await dialog.getByTestId('open-appearance').click()
      const theme = dialog.getByTestId('setting-activeTheme')
      await expect.poll(() => theme.textContent()).toContain('Automatic')
      await theme.click()
      const select = s.page.getByTestId('small-select-dialog')
      // the prototypes stay out of the list outside development mode
      expect(await select.locator('label').allTextContents()).toEqual(['Automatic', 'Dark Theme', 'Dark Amoled', 'Dark Purple', 'Light Theme'])
      await s.shoot('settings-theme-selector')
      await select.getByText('Dark Theme', { exact: true }).click()
      await s.waitForTheme('dark')
      await select.getByRole('button', { name: 'Cancel' }).click()
      await s.waitForTheme('light')
      await theme.click()
      await select.getByText('Dark Theme', { exact: true }).click()
      await s.waitForTheme('dark')
      await s.page.keyboard.press('Escape')
      await s.waitForTheme('light')
      expect(await dialog.getByTestId('settings-page-appearance').isVisible()).toBe(true)
      await theme.click()
      await select.getByText('Dark Theme', { exact: true }).click()
      await select.getByRole('button', { name: 'Save' }).click()
      await expect.poll(() => theme.textContent()).toContain('Dark Theme')
      await s.waitForTheme('dark')
      expect(desktopWrites(s)).toEqual([
        ['activeTheme', 'av:dark'],
        ['activeTheme', 'system'],
        ['activeTheme', 'av:dark'],
        ['activeTheme', 'system'],
        ['activeTheme', 'av:dark'],
      ])
      expect(s.host.settings.activeTheme).toBe('av:dark')
    })
  })

  test('the background: default, default colour, a picture through the host, a preset, a custom colour', async () => {
    await withSettings(async (s, dialog) => {
      const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64')
      // the host's copies; the preset thumbnails come from the interface's own files
      await s.page.route(url => url.pathname.startsWith('/backgrounds/'), route => route.fulfill({ contentType: 'image/png', body: png }))
      await dialog.getByTestId('open-appearance').click()
      const presets = dialog.getByTestId('background-presets').locator('img')
      await expect.poll(() => presets.evaluateAll(imgs => imgs.map(i => (i as HTMLImageElement).complete && (i as HTMLImageElement).naturalWidth))).toEqual(Array(8).fill(160))
      await s.shoot('settings-appearance')
      const last = () => desktopWrites(s).at(-1)
      await dialog.getByTestId('background-default-color').click()
      await expect.poll(last).toEqual(['chatViewBgImg', 'var(--chatViewBg)'])
      await dialog.getByTestId('background-default').click()
      await expect.poll(last).toEqual(['chatViewBgImg', ''])

      s.host.dialogAnswers.push(['/home/test/pictures/lake.png'])
      await dialog.getByTestId('background-custom-image').click()
      await expect.poll(last).toEqual(['chatViewBgImg', 'img: background_lake.png'])
      const picker = s.host.called('show_open_file_dialog').at(-1)!.args
      expect(picker).toMatchObject({ title: 'Select Background Image', properties: ['openFile'], defaultPath: '/home/test/pictures' })
      expect(s.host.called('copy_background_image_file').map(c => c.args)).toEqual([{ srcPath: '/home/test/pictures/lake.png', isDefaultPicture: false }])
      await expect
        .poll(() => dialog.getByTestId('background-preview').evaluate(e => getComputedStyle(e).backgroundImage))
        .toContain('/backgrounds/background_lake.png')

      await dialog.getByTestId('background-preset-lake-tekapo.jpg').click()
      await expect.poll(last).toEqual(['chatViewBgImg', 'img: background_lake-tekapo.jpg'])
      expect(s.host.called('copy_background_image_file').at(-1)!.args).toEqual({ srcPath: 'lake-tekapo.jpg', isDefaultPicture: true })

      // opening stores the input's colour at once, each colour chosen later is stored too
      await dialog.getByTestId('background-custom-color').click()
      await expect.poll(last).toEqual(['chatViewBgImg', 'color: #000000'])
      await s.page.evaluate(() => {
        const input = document.getElementById('color-input') as HTMLInputElement
        input.value = '#336699'
        input.dispatchEvent(new Event('change'))
      })
      await expect.poll(last).toEqual(['chatViewBgImg', 'color: #336699'])
      await expect
        .poll(() => dialog.getByTestId('background-preview').evaluate(e => getComputedStyle(e).backgroundColor))
        .toBe('rgb(51, 102, 153)')
    })
  })

  test('a tray icon forced on the command line keeps its switch on and says why; the system font re-applies the theme', async () => {
    await withSettings(
      async (s, dialog) => {
        await dialog.getByTestId('open-appearance').click()
        await dialog.getByTestId('setting-minimizeToTray').waitFor()
        expect(await isDisabled(dialog, 'minimizeToTray')).toBe(true)
        expect(await isOn(dialog, 'minimizeToTray')).toBe(true)
        expect(await dialog.locator('.av-callout').textContent()).toContain('cannot be turned off')
        await toggle(dialog, 'useSystemUIFont')
        await expect.poll(() => s.page.evaluate(() => document.body.classList.contains('system-fonts'))).toBe(true)
      },
      { runConfig: { forced_tray_icon: true }, settings: { minimizeToTray: false } },
    )
  })
})

describe('advanced', () => {
  test('multi-device off asks first; experiments explain themselves; background sync stores its negation', async () => {
    await withSettings(async (s, dialog) => {
      await dialog.getByTestId('open-advanced').click()
      await dialog.getByTestId('setting-bcc_self').waitFor()
      await s.shoot('settings-advanced')

      await toggle(dialog, 'bcc_self')
      const confirm = s.page.getByTestId('confirm-dialog')
      await confirm.getByRole('button', { name: 'Cancel' }).click()
      await confirm.waitFor({ state: 'detached' })
      expect(await isOn(dialog, 'bcc_self')).toBe(true)
      await toggle(dialog, 'bcc_self')
      await confirm.getByRole('button', { name: 'Continue' }).click()
      await expect.poll(() => isOn(dialog, 'bcc_self')).toBe(false)
      // switching on again asks nothing
      await toggle(dialog, 'bcc_self')
      await expect.poll(() => isOn(dialog, 'bcc_self')).toBe(true)
      await toggle(dialog, 'webxdc_realtime_enabled')
      await toggle(dialog, 'only_fetch_mvbox')
      await expect.poll(() => isDisabled(dialog, 'mvbox_move')).toBe(true)
      expect(await isOn(dialog, 'mvbox_move')).toBe(false)
      await choose(s, dialog, 'show_emails', 'For accepted contacts')
      await expect
        .poll(() => setConfigCalls(s))
        .toEqual([
          [1, 'bcc_self', '0'],
          [1, 'bcc_self', '1'],
          [1, 'webxdc_realtime_enabled', '0'],
          [1, 'only_fetch_mvbox', '1'],
          [1, 'show_emails', '1'],
        ])

      await toggle(dialog, 'enableBroadcastLists')
      const alert = s.page.locator('dialog[open]').last()
      await expect.poll(() => alert.textContent()).toContain('Thank you for trying channels!')
      await s.page.keyboard.press('Escape')
      // no map in this shell: the note must not point at one
      await toggle(dialog, 'enableOnDemandLocationStreaming')
      await expect.poll(() => alert.textContent()).toContain('Thank you for trying on-demand location streaming!')
      expect(await alert.textContent()).not.toMatch(/map/i)
      await s.page.keyboard.press('Escape')
      await toggle(dialog, 'syncAllAccounts')
      await expect.poll(() => desktopWrites(s)).toEqual([
        ['enableBroadcastLists', true],
        ['enableOnDemandLocationStreaming', true],
        ['syncAllAccounts', false],
      ])
      await expect.poll(() => s.core.requests('stop_io_for_all_accounts').length).toBe(1)
      // the switch shows the stored setting once its store has answered, which may come after
      await expect.poll(() => isOn(dialog, 'syncAllAccounts')).toBe(true)
    })
  })

  test('the autostart state describes its switch and is read again after a change', async () => {
    await withSettings(async (s, dialog) => {
      await dialog.getByTestId('open-advanced').click()
      const row = dialog.getByTestId('setting-autostart')
      await expect.poll(() => row.textContent()).toContain('Registered to start at login')
      await toggle(dialog, 'autostart')
      await expect.poll(() => row.textContent()).toContain('Not registered to start at login')
      expect(s.host.called('get_autostart_state').length).toBe(2)
    })
  })

  test('without autostart support the switch is off and disabled', async () => {
    await withSettings(
      async (_s, dialog) => {
        await dialog.getByTestId('open-advanced').click()
        const row = dialog.getByTestId('setting-autostart')
        await expect.poll(() => row.textContent()).toContain('Not available on this system')
        expect(await isDisabled(dialog, 'autostart')).toBe(true)
        expect(await isOn(dialog, 'autostart')).toBe(false)
      },
      { autostart: { isSupported: false, isRegistered: null } },
    )
  })

  test('Escape with the proxy dialog above the page closes only the proxy dialog', async () => {
    await withSettings(async (s, dialog) => {
      await dialog.getByTestId('open-advanced').click()
      await dialog.getByTestId('open-proxy').click()
      const open = s.page.locator('dialog[open]')
      await expect.poll(() => open.count()).toBe(2)
      await s.page.keyboard.press('Escape')
      await expect.poll(() => open.count()).toBe(1)
      expect(await dialog.getByTestId('settings-page-advanced').isVisible()).toBe(true)
      await dialog.getByTestId('open-log').click()
      await s.page.getByTestId('log-dialog').waitFor()
      await dialog.waitFor({ state: 'detached' })
    })
  })
})
