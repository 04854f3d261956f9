// Dialogs opened from their real entries against the scripted core: About and the shortcut
// sheet from the menu's host events, the log from About, the explanations from their info
// messages; each kept as PNG in both themes and sizes.
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import type { Browser, Locator } from 'playwright-core'
import { configured, launchBrowser, pngPixels, Session, type SessionOptions } from './harness'
import { ChatFixture } from './chats-fixture'
import { BOB, ME, MessageFixture, message } from './messages-fixture'

let browser: Browser
beforeAll(async () => {
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
})

const ACCOUNTS: SessionOptions['accounts'] = [[1, configured('alice@example.org')]]

async function withMain(body: (s: Session) => Promise<void>, options: SessionOptions = {}) {
  const session = await Session.open(browser, { accounts: ACCOUNTS, selected: 1, ...options })
  session.core.handlers.set('get_system_info', () => ({ avelin_core_version: '2.0.0', sqlite_version: '3.51.3' }))
  session.core.handlers.set('get_info', () => ({ addr: 'alice@example.org', number_of_chats: '3' }))
  session.core.handlers.set('get_storage_usage_report_string', () => 'Storage usage: 1 MiB')
  try {
    await session.page.getByTestId('main-screen').waitFor()
    await session.host.eventsReady()
    await body(session)
    session.expectClean()
  } finally {
    await session.close()
  }
}

const focusInside = (s: Session, testId: string) =>
  s.page.evaluate(id => document.querySelector(`[data-testid="${id}"]`)!.contains(document.activeElement), testId)

describe('About', () => {
  test('opens from the menu, leads to the help window and closes on Escape', async () => {
    await withMain(async s => {
      s.host.sendEvent({ event: 'showAboutDialog' })
      const about = s.page.getByTestId('about-dialog')
      await about.waitFor()
      expect(await s.page.getByTestId('about-version').textContent()).toBe('v0.1.0')
      expect(await about.textContent()).toContain('Avelin Browser Edition')
      // no git line outside development mode
      expect(await about.locator('.about-git').count()).toBe(0)
      expect(await s.page.evaluate(() => avelinHarness.services.aboutDialogOpened)).toBe(true)
      await s.page.keyboard.press('Tab')
      expect(await focusInside(s, 'about-dialog')).toBe(true)
      await s.axe()
      await s.shoot('dialog-about')
      await s.page.getByTestId('about-help').click()
      await expect.poll(() => s.host.called('open_help_window').length).toBe(1)
      expect(s.host.called('open_help_window')[0].args).toEqual({ locale: 'en' })
      await s.page.keyboard.press('Escape')
      await about.waitFor({ state: 'detached' })
      expect(await s.page.evaluate(() => avelinHarness.services.aboutDialogOpened)).toBe(false)
    })
  })

  test('development mode shows the git reference', async () => {
    await withMain(
      async s => {
        s.host.sendEvent({ event: 'showAboutDialog' })
        await s.page.getByTestId('about-dialog').waitFor()
        expect(await s.page.locator('.about-git').textContent()).toBe('git: test')
      },
      { runConfig: { dev_mode: true } },
    )
  })
})

describe('notices over dialogs', () => {
  test('a notice given while a modal dialog is open shows above its dimmed backdrop; a click takes it away', async () => {
    await withMain(async s => {
      s.host.sendEvent({ event: 'showAboutDialog' })
      await s.page.getByTestId('about-dialog').waitFor()
      await s.page.evaluate(() => avelinHarness.services.userFeedback!({ type: 'error', text: 'Backup failed' }))
      const notice = s.page.locator('.user-feedback')
      await notice.waitFor()
      const box = (await notice.boundingBox())!
      // a spot of the notice beside its text, as drawn, against the colour it is given
      const spot = await s.page.screenshot({ clip: { x: box.x + 3, y: box.y + box.height / 2, width: 1, height: 1 } })
      const drawn = `rgb(${(await pngPixels(s.page, spot)).data.slice(0, 3).join(', ')})`
      expect(drawn).toBe(await notice.evaluate(e => getComputedStyle(e).backgroundColor))
      await s.shoot('notice-over-dialog')
      await s.page.keyboard.press('Escape')
      await s.page.getByTestId('about-dialog').waitFor({ state: 'detached' })
      await notice.click()
      await notice.waitFor({ state: 'detached' })
    })
  })
})

describe('log', () => {
  test('About hands over to the log; an outside click keeps it; the edited text is copied', async () => {
    await withMain(async s => {
      s.host.sendEvent({ event: 'showAboutDialog' })
      await s.page.getByTestId('about-log').click()
      const log = s.page.getByTestId('log-dialog')
      await log.waitFor()
      expect(await s.page.getByTestId('about-dialog').count()).toBe(0)
      const text = s.page.getByTestId('log-text')
      await expect.poll(() => text.isEnabled()).toBe(true)
      const report = await text.inputValue()
      expect(report).toContain('Core Version: 2.0.0')
      expect(report).toContain('[Brisko Core Info | About Current Profile]\nSelected Profile ID: 1\naddr=alice@example.org')
      expect(report).toContain('Storage usage: 1 MiB')
      expect(report.endsWith('[Log]\nfirst log line\nsecond log line')).toBe(true)
      await s.page.mouse.click(5, 5)
      expect(await log.isVisible()).toBe(true)
      await s.shoot('dialog-log')
      await text.fill('edited by hand')
      // every label the button shows from now on: the confirmation, then the label again
      await s.page.evaluate(() => {
        const button = document.querySelector('[data-testid="log-copy"]')!
        const seen: string[] = ((window as { __labels?: string[] }).__labels = [])
        new MutationObserver(() => seen.push(button.textContent ?? '')).observe(button, { childList: true, characterData: true, subtree: true })
      })
      await s.page.getByTestId('log-copy').click()
      await expect.poll(() => s.host.clipboard.at(-1)).toBe('edited by hand')
      await expect
        .poll(() => s.page.evaluate(() => (window as { __labels?: string[] }).__labels))
        .toEqual(['Copied to clipboard', 'Copy to Clipboard'])
      await s.page.keyboard.press('Escape')
      await log.waitFor({ state: 'detached' })
    })
  })

  test('without a selected account the system information stands in', async () => {
    await withMain(async s => {
      s.core.selected = null
      s.host.sendEvent({ event: 'showAboutDialog' })
      await s.page.getByTestId('about-log').click()
      const text = s.page.getByTestId('log-text')
      await expect.poll(() => text.isEnabled()).toBe(true)
      expect(await text.inputValue()).toContain('[Brisko Core Info]\nSelected Profile ID: no profile selected\navelin_core_version=2.0.0')
    })
  })
})

describe('keyboard shortcuts', () => {
  test.each([
    [false, ['Ctrl ^ + Enter ↵'], ['Enter ↵', 'Shift ⇧ + Enter ↵']],
    [true, ['Enter ↵', 'Ctrl ^ + Enter ↵'], ['Shift ⇧ + Enter ↵']],
  ])('the sheet follows the Enter setting (enterKeySends %s)', async (enterKeySends, send, newline) => {
    await withMain(
      async s => {
        s.host.sendEvent({ event: 'showKeybindingsDialog' })
        const sheet = s.page.getByTestId('keybindings-dialog')
        await sheet.waitFor()
        expect(await s.page.evaluate(() => avelinHarness.services.keybindingsDialogOpened)).toBe(true)
        expect(await sheet.getByTestId('dialog-header').textContent()).toContain('Keyboard Shortcuts (Ctrl ^ + /)')
        const group = (title: string) => sheet.locator('.keybinding-group', { has: s.page.locator('dt', { hasText: new RegExp(`^${title}$`) }) }).locator('dd')
        expect(await group('Send Message').allTextContents()).toEqual(send)
        expect(await group('Insert Line Break').allTextContents()).toEqual(newline)
        if (!enterKeySends) {
          await s.axe()
          await s.shoot('dialog-keybindings')
        }
        await s.page.mouse.click(5, 5)
        await sheet.waitFor({ state: 'detached' })
        expect(await s.page.evaluate(() => avelinHarness.services.keybindingsDialogOpened)).toBe(false)
      },
      { settings: { enterKeySends } },
    )
  })

  test('Ctrl+/ opens the sheet, and neither it nor the menu stacks a second sheet or About', async () => {
    await withMain(async s => {
      const sheet = s.page.getByTestId('keybindings-dialog')
      await s.page.keyboard.press('Control+/')
      await sheet.waitFor()
      s.host.sendEvent({ event: 'showKeybindingsDialog' })
      await s.page.keyboard.press('Control+/')
      s.host.sendEvent({ event: 'showAboutDialog' })
      await s.page.getByTestId('about-dialog').waitFor()
      s.host.sendEvent({ event: 'showAboutDialog' })
      s.host.sendEvent({ event: 'showKeybindingsDialog' })
      // the events arrive in order: once a later dialog is there, the earlier ones were handled
      s.host.sendEvent({ event: 'showSettingsDialog' })
      await s.page.getByTestId('settings-dialog').waitFor()
      expect(await sheet.count()).toBe(1)
      expect(await s.page.getByTestId('about-dialog').count()).toBe(1)
    })
  })
})

describe('explanations', () => {
  test.each([
    ['ChatE2ee', 'protection-enabled-dialog', 'e2ee'],
    ['InvalidUnencryptedMail', 'invalid-unencrypted-dialog', 'howtoe2ee'],
  ])('the %s info message explains itself and leads to its help section', async (kind, testId, anchor) => {
    const messages = new MessageFixture().chat(40, [message(600, 40, { isInfo: true, text: 'about encryption', systemMessageType: kind, sender: ME, fromId: 2 })])
    const session = await Session.open(browser, { accounts: ACCOUNTS, selected: 1 })
    new ChatFixture([{ id: 40, name: 'Bob', chatType: 'Single' }]).install(session.core)
    messages.install(session.core)
    session.core.handlers.set('get_chat_securejoin_qr_code_svg', () => ['https://i.example/#x', '<svg xmlns="http://www.w3.org/2000/svg"/>'])
    await session.page.reload()
    try {
      const s = session
      await s.page.getByTestId('main-screen').waitFor()
      await s.page.locator('.chat-list-item[data-chat-id="40"]').click()
      await s.page.locator('[id="600"]').getByText('about encryption').click()
      const dialog = s.page.getByTestId(testId)
      await dialog.waitFor()
      await s.axe()
      await s.shoot('dialog-' + testId)
      await s.page.getByTestId('explanation-learn-more').click()
      await expect.poll(() => s.host.called('open_help_window').map(c => c.args.anchor)).toEqual([anchor])
      if (kind === 'InvalidUnencryptedMail') {
        await s.page.getByTestId('explanation-scan').click()
        await dialog.waitFor({ state: 'detached' })
        await s.page.getByTestId('qr-code-dialog').waitFor()
        expect(await s.page.getByTestId('qr-tab-scan').getAttribute('aria-selected')).toBe('true')
        expect(s.core.requests('get_chat_securejoin_qr_code_svg').map(r => r.params)).toEqual([[1, null]])
      } else {
        await s.page.getByTestId('explanation-ok').click()
        await dialog.waitFor({ state: 'detached' })
      }
      s.expectClean()
    } finally {
      await session.close()
    }
  })
})

describe('disappearing messages', () => {
  test('opens from the chat menu at the stored timer and saves the chosen one', async () => {
    const session = await Session.open(browser, { accounts: ACCOUNTS, selected: 1 })
    new ChatFixture([{ id: 40, name: 'Bob', chatType: 'Single' }]).install(session.core)
    new MessageFixture().chat(40, []).install(session.core)
    session.core.handlers.set('get_chat_ephemeral_timer', () => 300)
    session.core.handlers.set('set_chat_ephemeral_timer', () => null)
    await session.page.reload()
    try {
      const s = session
      await s.page.getByTestId('main-screen').waitFor()
      await s.page.locator('.chat-list-item[data-chat-id="40"]').click()
      await s.page.locator('#three-dot-menu-button').click()
      await s.page.getByRole('menuitem', { name: 'Disappearing Messages' }).click()
      const dialog = s.page.getByTestId('disappearing-messages-dialog')
      await dialog.waitFor()
      await expect.poll(() => dialog.getByRole('radio', { name: 'After 5 minutes' }).isChecked()).toBe(true)
      await s.axe()
      await s.shoot('dialog-disappearing-messages')
      await dialog.getByText('After 1 week').click()
      await s.page.getByTestId('disappearing-save').click()
      await dialog.waitFor({ state: 'detached' })
      expect(s.core.requests('set_chat_ephemeral_timer').map(r => r.params)).toEqual([[1, 40, 604800]])
      s.expectClean()
    } finally {
      await session.close()
    }
  })
})

describe('deleting a message', () => {
  test.each([
    [601, true, true],
    [602, true, false],
    // the user's own message, but in an unencrypted chat
    [601, false, false],
  ])('message %i, encrypted chat %s: for everyone offered %s; the chosen deletion runs and the dialog closes', async (id, encrypted, everyone) => {
    const messages = new MessageFixture().chat(40, [
      message(601, 40, { fromId: 1, sender: ME, text: 'mine', state: 26 }),
      message(602, 40, { fromId: 21, text: 'theirs' }),
    ])
    const session = await Session.open(browser, { accounts: ACCOUNTS, selected: 1 })
    new ChatFixture([{ id: 40, name: 'Bob', chatType: 'Single', isEncrypted: encrypted }]).install(session.core)
    messages.install(session.core)
    session.core.handlers.set('delete_messages', () => null)
    session.core.handlers.set('delete_messages_for_all', () => null)
    await session.page.reload()
    try {
      const s = session
      await s.page.getByTestId('main-screen').waitFor()
      await s.page.locator('.chat-list-item[data-chat-id="40"]').click()
      const bubble = s.page.locator(`[id="${id}"] [data-testid="message"]`)
      await bubble.click({ button: 'right' })
      await s.page.getByRole('menuitem', { name: 'Delete message' }).click()
      const dialog = s.page.getByTestId('confirm-delete-message-dialog')
      await dialog.waitFor()
      expect(await dialog.getByTestId('delete-for-everyone').count()).toBe(everyone ? 1 : 0)
      if (everyone) {
        await s.axe()
        await s.shoot('dialog-delete-message')
        await dialog.getByTestId('delete-for-everyone').click()
      } else {
        await dialog.getByTestId('delete-for-me').click()
      }
      await dialog.waitFor({ state: 'detached' })
      const method = everyone ? 'delete_messages_for_all' : 'delete_messages'
      await expect.poll(() => s.core.requests(method).map(r => r.params)).toEqual([[1, [id]]])
      s.expectClean()
    } finally {
      await session.close()
    }
  })
})

describe('reactions', () => {
  /** The reactions dialog of message 603 of Bob, whose contact record is `bob`. */
  async function withReactions(reactions: unknown, bob: Record<string, unknown>, body: (s: Session, dialog: Locator) => Promise<void>) {
    const messages = new MessageFixture().chat(40, [message(603, 40, { fromId: 21, sender: BOB, text: 'react to me', reactions })])
    const session = await Session.open(browser, { accounts: ACCOUNTS, selected: 1 })
    new ChatFixture([{ id: 40, name: 'Bob', chatType: 'Single' }]).install(session.core)
    messages.install(session.core)
    session.core.handlers.set('get_contacts_by_ids', ([, ids]) => Object.fromEntries((ids as number[]).map(id => [id, id === 1 ? ME : { ...BOB, ...bob }])))
    await session.page.reload()
    try {
      const s = session
      await s.page.getByTestId('main-screen').waitFor()
      await s.page.locator('.chat-list-item[data-chat-id="40"]').click()
      await s.page.locator('[id="603"] .reactions-button').click()
      const dialog = s.page.getByTestId('reactions-dialog')
      await dialog.waitFor()
      await body(s, dialog)
      s.expectClean()
    } finally {
      await session.close()
    }
  }

  test('one row per person with their first reaction; another person leads to their profile', async () => {
    const reactions = {
      reactionsByContact: { 1: ['👍'], 21: ['❤️', '😂'] },
      reactions: [
        { emoji: '👍', count: 1, isFromSelf: true },
        { emoji: '❤️', count: 1, isFromSelf: false },
        { emoji: '😂', count: 1, isFromSelf: false },
      ],
    }
    await withReactions(reactions, {}, async (s, dialog) => {
      const row = (id: number) => dialog.locator(`li[data-contact-id="${id}"]`)
      await row(21).waitFor()
      expect(await row(1).textContent()).toBe('MMe👍')
      expect(await row(21).textContent()).toBe('BBob❤️')
      // the own row is no button
      expect(await row(1).locator('button').count()).toBe(0)
      await s.axe()
      await s.shoot('dialog-reactions')
      await row(21).locator('button').click()
      await dialog.waitFor({ state: 'detached' })
      await expect.poll(() => s.page.getByTestId('view-profile-dialog').getByTestId('profile-name').textContent()).toBe('Contact')
      expect(s.core.requests('get_contact').map(r => r.params)).toContainEqual([1, 21])
    })
  })

  // the core keeps a reaction of up to 29 bytes, whatever they are
  test('a reaction of 29 letters beside a long name: both show, neither leaves the dialog', async () => {
    const wordy = 'W'.repeat(29)
    const reactions = { reactionsByContact: { 21: [wordy] }, reactions: [{ emoji: wordy, count: 1, isFromSelf: false }] }
    await withReactions(reactions, { displayName: 'N'.repeat(3000) }, async (s, dialog) => {
      const row = dialog.locator('li[data-contact-id="21"]')
      await row.waitFor()
      const parts = await row.evaluate(li => {
        const box = li.closest('.av-dialog-content')!.getBoundingClientRect()
        return [...li.querySelectorAll<HTMLElement>('.reactions-dialog-name, .reactions-dialog-emoji')].map(el => {
          const r = el.getBoundingClientRect()
          return { shown: r.width > 40, inside: r.left >= box.left - 1 && r.right <= box.right + 1 }
        })
      })
      expect(parts).toEqual([{ shown: true, inside: true }, { shown: true, inside: true }])
      await s.shoot('dialog-reactions-wordy')
    })
  })
})

describe('message details', () => {
  /** The details of an own message 604 that `reader` read, opened from its menu. */
  async function withDetails(receipts: unknown[], reader: Record<string, unknown>, body: (s: Session) => Promise<void>) {
    const messages = new MessageFixture().chat(40, [message(604, 40, { fromId: 1, sender: ME, text: 'details please', state: 28, isEdited: true, receivedTimestamp: 1766000100 })])
    const session = await Session.open(browser, { accounts: ACCOUNTS, selected: 1 })
    new ChatFixture([{ id: 40, name: 'Bob', chatType: 'Single' }]).install(session.core)
    messages.install(session.core)
    session.core.handlers.set('get_message_info', () => 'Sent: 2026-12-17\nTo: bob@example.org')
    session.core.handlers.set('get_message_read_receipts', () => receipts)
    session.core.handlers.set('get_contact', () => ({ ...BOB, isVerified: false, ...reader }))
    await session.page.reload()
    try {
      const s = session
      await s.page.getByTestId('main-screen').waitFor()
      await s.page.locator('.chat-list-item[data-chat-id="40"]').click()
      await s.page.locator('[id="604"] [data-testid="message"]').click({ button: 'right' })
      await s.page.getByRole('menuitem', { name: 'Info' }).click()
      await body(s)
      s.expectClean()
    } finally {
      await session.close()
    }
  }

  test.each([
    ['with read receipts', [{ contactId: 21, timestamp: 1766000000 }], true],
    ['without read receipts', [], false],
  ])('%s', async (_, receipts, heading) => {
    await withDetails(receipts, {}, async s => {
      const dialog = s.page.getByTestId('message-detail-dialog')
      await dialog.getByTestId('message-info').getByText('To: bob@example.org').waitFor()
      await dialog.locator('table').waitFor()
      const rows = await dialog.locator('tr th').allTextContents()
      expect(rows).toEqual(['Sent', 'Received', 'messageId', 'Edited'])
      expect(await dialog.locator('tr', { hasText: 'messageId' }).locator('td').textContent()).toBe('604')
      if (heading) {
        await dialog.getByTestId('read-receipts').getByText('bob@example.org').waitFor()
        await s.axe()
        await s.shoot('dialog-message-detail')
      } else {
        expect(await dialog.getByTestId('read-receipts').count()).toBe(0)
      }
    })
  })

  test('a reader of a long name and address keeps the time of reading in the row', async () => {
    const long = 'W'.repeat(3000)
    await withDetails([{ contactId: 21, timestamp: 1766000000 }], { displayName: long, address: long + '@example.org' }, async s => {
      const row = s.page.getByTestId('read-receipts').locator('li')
      await row.waitFor()
      const outside = await row.evaluate(li => {
        const box = li.closest('[data-testid="message-detail-dialog"] .av-dialog-content')!.getBoundingClientRect()
        return [...li.querySelectorAll<HTMLElement>('*')]
          .filter(el => {
            const r = el.getBoundingClientRect()
            return r.width > 0 && (r.left < box.left - 1 || r.right > box.right + 1)
          })
          .map(el => el.className || el.tagName)
      })
      expect(outside).toEqual([])
      await s.shoot('dialog-message-detail-long-reader')
    })
  })
})

describe('forwarding', () => {
  test.each([
    ['the saved messages asks nothing', 41, false],
    ['another chat asks there first', 42, true],
  ])('%s', async (_, target, asks) => {
    const messages = new MessageFixture().chat(40, [message(605, 40, { fromId: 21, sender: BOB, text: 'pass it on' })])
    const session = await Session.open(browser, { accounts: ACCOUNTS, selected: 1 })
    const chats = new ChatFixture([
      { id: 40, name: 'Bob', chatType: 'Single' },
      { id: 41, name: 'Saved messages', chatType: 'Single' },
      { id: 42, name: 'Carol', chatType: 'Single' },
    ]).install(session.core)
    messages.install(session.core)
    session.core.handlers.set('get_basic_chat_info', ([, id]) => ({ id, name: chats.chats.get(id)?.name ?? '', profileImage: null, chatType: 'Single', isSelfTalk: id === 41 }))
    session.core.handlers.set('forward_messages', () => null)
    await session.page.reload()
    try {
      const s = session
      await s.page.getByTestId('main-screen').waitFor()
      await s.page.locator('.chat-list-item[data-chat-id="40"]').click()
      await s.page.locator('[id="605"] [data-testid="message"]').click({ button: 'right' })
      await s.page.getByRole('menuitem', { name: 'Forward' }).click()
      const picker = s.page.getByTestId('forward-message-dialog')
      await picker.locator(`.chat-list-item[data-chat-id="${target}"] .name`).waitFor()
      // the picker is used by typing first: its search has the keyboard
      expect(await s.page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).toBe('select-chat-search')
      if (!asks) {
        // the search narrows the list
        await s.page.getByTestId('select-chat-search').fill('saved')
        await expect.poll(() => picker.locator('.chat-list-item').count()).toBe(1)
        await s.axe()
        await s.shoot('dialog-forward')
      }
      await picker.locator(`.chat-list-item[data-chat-id="${target}"]`).click()
      await picker.waitFor({ state: 'detached' })
      if (asks) {
        const confirm = s.page.getByTestId('confirm-dialog')
        await confirm.getByText('Forward the message to Carol?').waitFor()
        // the question is asked with the target chat open
        await s.page.locator('.chat-list-item[data-chat-id="42"][aria-selected="true"]').waitFor()
        expect(s.core.requests('forward_messages')).toHaveLength(0)
        await confirm.getByRole('button', { name: 'Forward' }).click()
      }
      await expect.poll(() => s.core.requests('forward_messages').map(r => r.params)).toEqual([[1, [605], target]])
      expect(await s.page.getByTestId('confirm-dialog').count()).toBe(0)
      s.expectClean()
    } finally {
      await session.close()
    }
  })
})
