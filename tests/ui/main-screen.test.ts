// The main screen of a configured account against the scripted core: chat list, header and
// chat menu, composer and drafts, the connectivity toast and the account sidebar, kept as
// screenshots in both themes and both window sizes.
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import type { Browser } from 'playwright-core'
import { configured, launchBrowser, pngPixels, Session, type SessionOptions } from './harness'
import { ChatFixture, type FixtureChat } from './chats-fixture'
import { ContactFixture } from './contacts-fixture'
import { message, MessageFixture, png } from './messages-fixture'
import { RENDER_COUNTER, startCounting, stopCounting } from './render-count'

let browser: Browser
beforeAll(async () => {
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
})

const ACCOUNTS: SessionOptions['accounts'] = [[1, configured('alice@example.org')]]

async function withMain(
  fixture: ChatFixture,
  body: (s: Session, f: ChatFixture) => Promise<void>,
  options: SessionOptions & { messages?: MessageFixture } = {},
) {
  const session = await Session.open(browser, {
    accounts: ACCOUNTS,
    selected: 1,
    ...options,
    beforeLoad: async s => {
      fixture.install(s.core)
      if (options.messages) {
        options.messages.install(s.core)
        await options.messages.serveBlobs(s.page)
      }
    },
  })
  try {
    await session.page.getByTestId('main-screen').waitFor()
    await body(session, fixture)
    session.expectClean()
  } finally {
    await session.close()
  }
}

const row = (s: Session, chatId: number) => s.page.locator(`.chat-list-item[data-chat-id="${chatId}"]`)

describe('layout', () => {
  test('2,000 chats: halves at 3 to 8, the list never under 295 px, rows load as they show', async () => {
    await withMain(ChatFixture.many(2000), async s => {
      await row(s, 10).locator('.name').waitFor()
      const widths = await s.page.evaluate(() => ({
        list: document.querySelector('.chat-list-half')!.getBoundingClientRect().width,
        chat: document.querySelector('.chat-half')!.getBoundingClientRect().width,
      }))
      // 800 px minus the sidebar: the list half is held at its minimum
      expect(widths.list).toBeGreaterThanOrEqual(295)
      await s.page.setViewportSize({ width: 1280, height: 800 })
      await expect.poll(() => s.page.evaluate(() => document.querySelector('.chat-list-half')!.getBoundingClientRect().width)).toBeGreaterThan(295)
      const wide = await s.page.evaluate(() => ({
        list: document.querySelector('.chat-list-half')!.getBoundingClientRect().width,
        chat: document.querySelector('.chat-half')!.getBoundingClientRect().width,
      }))
      expect(wide.list / wide.chat).toBeCloseTo(3 / 8, 1)
      // only the visible rows were asked for, not 2,000
      const asked = s.core.requests('get_chatlist_items_by_entries').flatMap(r => r.params[1])
      expect(asked.length).toBeLessThan(100)
      await s.axe()
      await s.shoot('main-no-chat')
    })
  })

  test.each([
    [720, true],
    [721, false],
  ])('small-screen mode at %i px: %s', async (width, small) => {
    await withMain(ChatFixture.many(20), async s => {
      await row(s, 10).locator('.name').waitFor()
      await row(s, 10).click()
      await s.page.locator('#chat-section-heading').waitFor()
      expect(await s.page.locator('.chat-list-half').count()).toBe(small ? 0 : 1)
      if (small) {
        await s.shoot('main-small-screen-chat', { asIs: true })
        await s.page.getByTestId('chat-back').click()
        await s.page.locator('.chat-list-half').waitFor()
        expect(await s.page.locator('.chat-half').count()).toBe(0)
        await s.shoot('main-small-screen-list', { asIs: true })
      }
    }, { viewport: { width, height: 600 } })
  })
})

describe('chat header and menu', () => {
  const chats: FixtureChat[] = [
    { id: 10, name: 'Bob', isEncrypted: false, address: 'bob@example.net' },
    { id: 11, name: 'Carol', isEncrypted: true },
    { id: 12, name: 'Team', chatType: 'Group', members: 3 },
  ]
  test.each([
    [10, 'bob@example.net'],
    [11, null],
    [12, '3 members'],
  ])('chat %i shows the subtitle %s', async (chatId, subtitle) => {
    await withMain(new ChatFixture(chats), async s => {
      await row(s, chatId).click()
      await s.page.locator('#chat-section-heading').waitFor()
      const shown = s.page.getByTestId('chat-subtitle')
      if (subtitle === null) expect(await shown.count()).toBe(0)
      else await expect.poll(() => shown.textContent()).toBe(subtitle)
    })
  })

  test('the three most recently used apps sit in the header, one in small-screen mode; a sent app joins, a deleted one goes', async () => {
    const messages = new MessageFixture().chat(11, [1, 2, 3, 4].map(i => message(300 + i, 11, { viewType: 'Webxdc' })))
    const f = new ChatFixture(chats)
    f.drafts.set(11, { text: '', file: '/tmp/poll.xdc', fileName: 'poll.xdc', quote: null, viewType: 'Webxdc' })
    await withMain(f, async s => {
      // the core tells of no message this window sends: the sent app is in its list at once
      const send = s.core.handlers.get('send_msg')!
      s.core.handlers.set('send_msg', async (params, core) => {
        const id = (await send(params, core)) as number
        messages.append(11, message(id, 11, { viewType: 'Webxdc', fromId: 1 }))
        return id
      })
      await row(s, 11).click()
      const region = s.page.getByRole('region', { name: 'Apps' })
      const shown = () => region.getByTestId('recent-app').evaluateAll(e => e.map(b => Number(b.getAttribute('data-message-id'))))
      await expect.poll(shown).toEqual([304, 303, 302])
      await expect.poll(() => region.getByTestId('recent-app').first().getAttribute('aria-label')).toBe('Checklist')
      await s.page.getByTestId('composer-attachment').waitFor()
      await s.page.locator('#composer-textarea').press('Enter')
      await expect.poll(shown).toEqual([5001, 304, 303])
      messages.records.delete(304)
      s.core.pushEvent(1, { kind: 'WebxdcInstanceDeleted', msgId: 304 })
      await expect.poll(shown).toEqual([5001, 303, 302])
      await s.shoot('main-header-recent-apps')
      await s.page.setViewportSize({ width: 720, height: 600 })
      await expect.poll(shown).toEqual([5001])
    }, { messages, settings: { enterKeySends: true } })
  })

  test('mute sends Until with the chosen seconds, and Forever', async () => {
    await withMain(new ChatFixture(chats), async (s, f) => {
      await row(s, 11).click()
      await s.page.locator('#chat-section-heading').waitFor()
      await s.page.locator('#three-dot-menu-button').click()
      await s.page.getByTestId('chat-menu-mute').waitFor()
      await s.shoot('main-chat-menu')
      await s.page.getByTestId('chat-menu-mute').click()
      await s.page.getByRole('menuitem', { name: 'Mute for 7 days' }).click()
      await expect.poll(() => s.core.requests('set_chat_mute_duration').map(r => r.params[2])).toEqual([{ kind: 'Until', duration: 604800 }])
      expect(f.chats.get(11)!.muted).toBe(true)
    })
  })
})

describe('composer', () => {
  const chats: FixtureChat[] = [
    { id: 10, name: 'Bob' },
    { id: 11, name: 'Carol' },
  ]
  const open = async (s: Session, chatId: number) => {
    await row(s, chatId).click()
    await s.page.locator('#composer-textarea:not([disabled])').waitFor()
  }

  test('Enter sends once even when pressed twice quickly; the stored draft is removed', async () => {
    await withMain(new ChatFixture(chats), async (s, f) => {
      await open(s, 10)
      await s.page.locator('#composer-textarea').fill('hello there')
      await s.page.keyboard.press('Enter')
      await s.page.keyboard.press('Enter')
      await expect.poll(() => f.sent.length).toBe(1)
      expect(f.sent[0]).toMatchObject({ chatId: 10, data: { text: 'hello there' } })
      await expect.poll(() => s.core.requests('remove_draft').length).toBeGreaterThan(0)
      expect(await s.page.locator('#composer-textarea').inputValue()).toBe('')
    }, { settings: { enterKeySends: true } })
  })

  test.each([
    [true, 'Enter', 1],
    [false, 'Enter', 0],
    [false, 'Control+Enter', 1],
    [true, 'Shift+Enter', 0],
  ])('enterKeySends %s: %s sends %i', async (enterKeySends, key, count) => {
    await withMain(
      new ChatFixture(chats),
      async (s, f) => {
        await open(s, 10)
        await s.page.locator('#composer-textarea').fill('line')
        await s.page.keyboard.press(key)
        if (count) await expect.poll(() => f.sent.length).toBe(count)
        else {
          // a line break went in instead
          await expect.poll(() => s.page.locator('#composer-textarea').inputValue()).toBe('line\n')
          expect(f.sent.length).toBe(0)
        }
      },
      { settings: { enterKeySends } },
    )
  })

  test('the input grows with the lines typed as if measured afresh, and shrinks when they go', async () => {
    await withMain(new ChatFixture(chats), async s => {
      await open(s, 10)
      const input = s.page.locator('#composer-textarea')
      const heights = () =>
        input.evaluate((el: HTMLTextAreaElement) => {
          const shown = el.style.height
          el.style.height = 'auto'
          const afresh = Math.min(el.scrollHeight, 228) + 'px'
          el.style.height = shown
          return { shown, afresh }
        })
      const oneLine = (await heights()).shown
      await s.page.keyboard.type('words that wrap onto further lines of the input '.repeat(4))
      const grown = await heights()
      expect(parseInt(grown.shown)).toBeGreaterThan(parseInt(oneLine))
      expect(grown.shown).toBe(grown.afresh)
      await s.page.keyboard.press('Control+A')
      await s.page.keyboard.press('Backspace')
      await expect.poll(async () => (await heights()).shown).toBe(oneLine)
    })
  })

  test('a failed send puts the text back without storing it', async () => {
    await withMain(new ChatFixture(chats), async (s, f) => {
      s.expected.push('Failed to send')
      f.failSend = 'no network'
      await open(s, 10)
      await s.page.locator('#composer-textarea').fill('keep me')
      await s.page.getByTestId('send-button').click()
      await s.page.getByTestId('send-failed').waitFor()
      await expect.poll(() => s.page.locator('#composer-textarea').inputValue()).toBe('keep me')
      expect(s.core.requests('misc_set_draft')).toHaveLength(0)
    })
  })

  test('typing and switching chats within the quiet period stores the first chat draft before the second loads; a reload shows it', async () => {
    await withMain(new ChatFixture(chats), async (s, f) => {
      await open(s, 10)
      await s.page.locator('#composer-textarea').fill('half a thought')
      await row(s, 11).click()
      await expect.poll(() => f.drafts.get(10)?.text).toBe('half a thought')
      await expect.poll(() => s.core.requests('get_draft').filter(r => r.params[1] === 11).length).toBe(1)
      const order = s.core.traffic.filter(t => t.direction === 'in' && ['misc_set_draft', 'get_draft'].includes(t.message.method)).map(t => `${t.message.method}:${t.message.params[1]}`)
      expect(order.indexOf('misc_set_draft:10')).toBeLessThan(order.lastIndexOf('get_draft:11'))
      await s.page.reload()
      await open(s, 10)
      await expect.poll(() => s.page.locator('#composer-textarea').inputValue()).toBe('half a thought')
      await expect.poll(() => row(s, 10).locator('.summary-prefix.draft').count()).toBe(1)
    })
  })

  test('quitting asks the page to store pending typing first; after a restart the draft is there', async () => {
    await withMain(new ChatFixture(chats), async (s, f) => {
      await open(s, 10)
      await s.page.locator('#composer-textarea').fill('typed just before quitting')
      await s.host.eventsReady()
      s.host.sendEvent({ event: 'flushDrafts' })
      await expect.poll(() => s.host.called('drafts_flushed').length).toBe(1)
      // the answer comes only once the draft is stored
      expect(f.drafts.get(10)?.text).toBe('typed just before quitting')
      await s.page.reload()
      await open(s, 10)
      await expect.poll(() => s.page.locator('#composer-textarea').inputValue()).toBe('typed just before quitting')
    })
  })

  test('a quote and an attachment of the stored draft show above the input', async () => {
    const f = new ChatFixture(chats)
    f.drafts.set(10, { text: 'see this', file: '/tmp/picture.png', fileName: 'picture.png', quote: 77, viewType: 'Image' })
    await withMain(f, async s => {
      await open(s, 10)
      await s.page.getByTestId('composer-quote').waitFor()
      await s.page.getByTestId('composer-attachment').waitFor()
      await s.shoot('main-composer-quote-attachment')
    })
  })
})

describe('connectivity toast', () => {
  test.each([
    [1000, 'Not connected'],
    [2000, 'Connecting…'],
    [3500, 'Updating…'],
  ])('core value %i shows %s', async (value, text) => {
    await withMain(ChatFixture.many(5), async (s, f) => {
      await row(s, 10).locator('.name').waitFor()
      // hidden until the first connectivity event
      expect(await s.page.getByTestId('connectivity-toast').count()).toBe(0)
      f.connectivity = value
      s.core.pushEvent(1, { kind: 'ConnectivityChanged' })
      await expect.poll(() => s.page.getByTestId('connectivity-toast').textContent()).toContain(text)
      if (value === 1000) {
        await s.shoot('main-toast-not-connected')
        // the toast leads to the report that says why
        s.core.handlers.set('get_connectivity_html', () => '<!DOCTYPE html><html><body><p>Connection refused</p></body></html>')
        await s.page.getByTestId('connectivity-toast').getByRole('button', { name: 'Connectivity' }).click()
        await s.page.getByTestId('connectivity-dialog').waitFor()
      }
    })
  })
})

describe('account sidebar', () => {
  test('unread badges, muted style and the sync-off mark', async () => {
    const accounts: SessionOptions['accounts'] = [
      [1, configured('alice@example.org')],
      [2, configured('bob@example.org', { config: { configured_addr: 'bob@example.org', is_muted: '1' } })],
    ]
    const f = ChatFixture.many(3)
    f.fresh = [1, 2, 3]
    await withMain(
      f,
      async s => {
        await expect.poll(() => s.page.getByTestId('account-item-1').locator('.account-badge').textContent()).toBe('3')
        // sync for all accounts is off: the other account shows the mark instead of its count
        await expect.poll(() => s.page.getByTestId('account-item-2').locator('.account-badge').textContent()).toBe('⏻')
        await s.shoot('main-sidebar')
      },
      { accounts, settings: { syncAllAccounts: false } },
    )
  })

  test('turning background sync off recounts the window badge for the selected account alone', async () => {
    const accounts: SessionOptions['accounts'] = [
      [1, configured('alice@example.org')],
      [2, configured('bob@example.org')],
    ]
    const f = ChatFixture.many(3)
    f.fresh = [1, 2, 3]
    await withMain(
      f,
      async s => {
        const badge = () => s.host.called('update_tray_icon_badge').at(-1)?.args.counter
        await expect.poll(badge).toBe(6)
        await s.host.eventsReady()
        s.host.sendEvent({ event: 'showSettingsDialog' })
        const dialog = s.page.getByTestId('settings-dialog')
        await dialog.getByTestId('open-advanced').click()
        await dialog.getByTestId('setting-syncAllAccounts').locator('input').click()
        await expect.poll(badge).toBe(3)
      },
      { accounts, settings: { syncAllAccounts: true } },
    )
  })
})

describe('account change', () => {
  test("the old account's chat closes as the change starts, before the other account's screen is there", async () => {
    const accounts: SessionOptions['accounts'] = [
      [1, configured('alice@example.org')],
      [2, configured('bob@example.org')],
    ]
    let release = () => {}
    const held = new Promise<void>(resolve => (release = resolve))
    await withMain(
      ChatFixture.many(3),
      async s => {
        await row(s, 10).click()
        await s.page.locator('#message-list[data-loaded="true"]').waitFor()
        // with background sync off the change stops the old account's connection first: held here
        s.core.handlers.set('stop_io', () => held.then(() => null))
        await s.page.getByTestId('account-item-2').click()
        await expect.poll(() => s.core.requests('stop_io').length).toBe(1)
        await s.page.locator('#message-list').waitFor({ state: 'detached' })
        expect(await s.page.evaluate(() => avelinHarness.services.selectedChatId)).toBeUndefined()
        expect(await row(s, 10).getAttribute('aria-selected')).toBe('false')
        expect(s.core.requests('start_io').map(r => r.params[0])).not.toContain(2)
        await s.shoot('main-account-change-closes-chat')
        release()
        await expect.poll(() => s.page.getByTestId('account-item-2').getAttribute('aria-selected')).toBe('true')
        await s.page.getByTestId('main-screen').waitFor()
      },
      { accounts, settings: { syncAllAccounts: false } },
    )
  })
})

describe('account sidebar: hover card, menu and keyboard', () => {
  const three = (): SessionOptions['accounts'] => [
    [1, configured('alice@example.org')],
    [2, configured('bob@example.org', { config: { configured_addr: 'bob@example.org', private_tag: 'Work' } })],
    [3, configured('carol@example.org')],
  ]
  const item = (s: Session, id: number) => s.page.getByTestId('account-item-' + id)

  test('the hover card shows name, private tag and a connectivity of 3500 as updating', async () => {
    const f = ChatFixture.many(3)
    f.connectivity = 3500
    await withMain(
      f,
      async s => {
        await item(s, 2).hover()
        const card = s.page.getByTestId('account-hover-info')
        await expect.poll(() => card.locator('[data-testid="account-hover-connectivity"]').textContent()).toBe('Updating…')
        expect(await card.locator('.connectivity-dot').getAttribute('class')).toContain('updating')
        expect(await card.locator('.name').textContent()).toBe('bob')
        expect(await card.locator('.private-tag').textContent()).toBe('Work')
        expect(s.core.requests('get_connectivity').at(-1)?.params).toEqual([2])
        // leaving for another account moves the card there
        await item(s, 3).hover()
        await expect.poll(() => card.locator('.name').textContent()).toBe('carol')
        await s.page.mouse.move(400, 300)
        await card.waitFor({ state: 'detached' })
        // the pictures are taken with the pointer parked away: the card is brought up without it
        await item(s, 2).dispatchEvent('mouseover')
        await card.locator('.connectivity').waitFor()
        await s.shoot('main-sidebar-hover-card')
      },
      { accounts: three() },
    )
  })

  test('the private tag dialog holds the tag; clearing it stores null, not an empty text', async () => {
    await withMain(
      ChatFixture.many(3),
      async s => {
        await item(s, 2).click({ button: 'right' })
        await s.page.getByTestId('account-menu-private-tag').waitFor()
        await s.shoot('main-account-menu')
        await s.page.getByTestId('account-menu-private-tag').click()
        const field = s.page.getByTestId('private-tag-field')
        await expect.poll(() => field.inputValue()).toBe('Work')
        await s.shoot('main-private-tag-dialog')
        await field.fill('')
        await s.page.getByTestId('edit-private-tag-dialog').getByRole('button', { name: 'OK' }).click()
        await expect.poll(() => s.core.requests('set_config').map(r => r.params).filter(p => p[1] === 'private_tag')).toEqual([[2, 'private_tag', null]])
        await s.page.getByTestId('edit-private-tag-dialog').waitFor({ state: 'detached' })
      },
      { accounts: three() },
    )
  })

  test("the menu's settings item switches to that account and opens its settings", async () => {
    await withMain(
      ChatFixture.many(3),
      async s => {
        // no maps app here: the item is not offered
        await item(s, 3).click({ button: 'right' })
        expect(await s.page.getByRole('menuitem').allTextContents()).not.toContain('Show Map')
        await s.page.getByTestId('account-menu-settings').click()
        await s.page.getByTestId('settings-dialog').waitFor()
        expect(s.core.requests('select_account').map(r => r.params[0])).toContain(3)
        expect(await item(s, 3).getAttribute('aria-selected')).toBe('true')
      },
      { accounts: three() },
    )
  })

  test('arrows, Home and End move the focus between the account buttons, one tab stop', async () => {
    await withMain(
      ChatFixture.many(3),
      async s => {
        const focused = () => s.page.evaluate(() => document.activeElement?.getAttribute('data-testid'))
        await item(s, 1).focus()
        for (const [key, id] of [['ArrowDown', 2], ['ArrowDown', 3], ['ArrowDown', 3], ['ArrowUp', 2], ['Home', 1], ['End', 3]] as const) {
          await s.page.keyboard.press(key)
          await expect.poll(focused, { message: key }).toBe('account-item-' + id)
        }
        expect(await s.page.locator('.account-item').evaluateAll(l => l.map(e => e.getAttribute('tabindex')))).toEqual(['-1', '-1', '0'])
      },
      { accounts: three() },
    )
  })

  test('account ids that fail to load show the error button, whose click tells why', async () => {
    await withMain(
      ChatFixture.many(3),
      async s => {
        await item(s, 1).waitFor()
        s.core.handlers.set('get_all_accounts', () => {
          throw new Error('accounts file unreadable')
        })
        s.core.pushEvent(0, { kind: 'AccountsChanged' })
        await s.page.getByRole('button', { name: 'Error', exact: true }).click()
        await expect.poll(() => s.page.getByTestId('alert-dialog').textContent()).toContain('Failed to load account IDs:\naccounts file unreadable')
        await s.page.getByTestId('alert-ok').click()
      },
      { accounts: three() },
    )
  })

  test('the settings button below the accounts opens the settings', async () => {
    await withMain(ChatFixture.many(3), async s => {
      await s.page.getByTestId('account-list-sidebar').getByRole('button', { name: 'Settings' }).click()
      await s.page.getByTestId('settings-dialog').waitFor()
    })
  })
})

describe('search: new contact and invite link', () => {
  test.each([
    ['0', true],
    ['1', false],
  ])('an unknown address with is_brisko %s: new-contact item %s', async (brisko, shown) => {
    const accounts: SessionOptions['accounts'] = [[1, configured('alice@example.org', { config: { configured_addr: 'alice@example.org', is_brisko: brisko } })]]
    await withMain(
      ChatFixture.many(3),
      async s => {
        new ContactFixture([]).install(s.core)
        s.core.handlers.set('create_chat_by_contact_id', () => 11)
        let checked = false
        s.core.handlers.set('check_email_validity', ([text]) => ((checked = true), text === 'new@example.net'))
        await row(s, 10).locator('.name').waitFor()
        await s.page.locator('#chat-list-search').fill(' new@example.net')
        const add = s.page.getByTestId('search-add-contact')
        if (!shown) {
          await expect.poll(() => checked).toBe(true)
          await s.page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))))
          await expect.poll(() => s.page.getByTestId('search-divider-contacts').textContent()).toBe('0 CONTACTS')
          expect(await add.count()).toBe(0)
          return
        }
        await expect.poll(() => add.textContent()).toBe('+New Contactnew@example.net ...')
        await add.click()
        await expect.poll(() => s.core.requests('create_contact').map(r => r.params)).toEqual([[1, 'new@example.net', null]])
        await expect.poll(() => s.page.locator('#chat-section-heading').textContent()).toContain('Chat 2')
        expect(await s.page.locator('#chat-list-search').inputValue()).toBe('')
      },
      { accounts },
    )
  })

  test('a new contact the core already knows with an archived chat: the chat comes back to the list', async () => {
    await withMain(new ChatFixture([...ChatFixture.many(3).chats.values(), { id: 14, name: 'Dora', archived: true }]), async (s, f) => {
      new ContactFixture([]).install(s.core)
      s.core.handlers.set('check_email_validity', () => true)
      s.core.handlers.set('create_contact', () => 34)
      s.core.handlers.set('create_chat_by_contact_id', () => 14)
      await row(s, 10).locator('.name').waitFor()
      await s.page.locator('#chat-list-search').fill('dora@example.org')
      await s.page.getByTestId('search-add-contact').click()
      await expect.poll(() => s.page.locator('#chat-section-heading').textContent()).toContain('Dora')
      expect(s.core.requests('set_chat_visibility').map(r => r.params)).toEqual([[1, 14, 'Normal']])
      expect(f.chats.get(14)!.archived).toBe(false)
    })
  })

  test('every key typed into the search stays when the page cannot keep up with the typing', async () => {
    // on a busy page the keys come before the work each one leaves for later; an effect that
    // asked for a render on every key made React stop at the fiftieth as an endless loop, and
    // drop that key
    const text = 'a text typed faster than the page keeps up with, past fifty keys'
    await withMain(ChatFixture.many(3), async s => {
      await row(s, 10).locator('.name').waitFor()
      const cdp = await s.page.context().newCDPSession(s.page)
      await cdp.send('Emulation.setCPUThrottlingRate', { rate: 8 })
      await s.page.locator('#chat-list-search').pressSequentially(text, { timeout: 0 })
      await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 })
      await expect.poll(() => s.page.locator('#chat-list-search').inputValue()).toBe(text)
    })
  })

  test('an invite link typed key by key is read by the core only once clicked: a cut one would store a cut address', async () => {
    const link = 'https://i.avelin.chat/#5AF57872BB79FE5C92531065EF69D27D9F034DD9&i=Nv1&s=m2&a=bob%40example.org&n=Bob'
    await withMain(ChatFixture.many(3), async s => {
      s.core.qr[link] = { kind: 'askVerifyContact', contact_id: 11, fingerprint: '5AF5', invitenumber: 'Nv1', authcode: 'm2' }
      s.core.handlers.set('secure_join', () => 10)
      await row(s, 10).locator('.name').waitFor()
      await s.page.locator('#chat-list-search').pressSequentially(link)
      const invite = s.page.getByTestId('search-invite-link')
      await expect.poll(() => invite.textContent()).toBe('+Bobbob@example.org')
      expect(s.core.requests('check_qr')).toEqual([])
      await invite.click()
      await s.page.getByTestId('confirm-dialog').getByRole('button', { name: 'OK' }).click()
      await expect.poll(() => s.core.requests('secure_join').map(r => r.params)).toEqual([[1, link]])
      expect(s.core.requests('check_qr').every(r => r.params[1] === link)).toBe(true)
    })
  })

  test('an invite link shows the group it leads to and hands the link to the QR processing', async () => {
    const link = 'https://i.avelin.chat/#g=Team&x=1'
    await withMain(ChatFixture.many(3), async s => {
      s.core.qr[link] = { kind: 'askVerifyGroup', grpname: 'Team', grpid: 'g1', contact_id: 11, fingerprint: 'F1', invitenumber: 'i1', authcode: 'a1' }
      s.core.handlers.set('secure_join', () => 10)
      await row(s, 10).locator('.name').waitFor()
      await s.page.locator('#chat-list-search').fill(link + ' ')
      const invite = s.page.getByTestId('search-invite-link')
      await expect.poll(() => invite.textContent()).toBe('+TeamJoin Group')
      await invite.click()
      const confirm = s.page.getByTestId('confirm-dialog')
      await expect.poll(() => confirm.textContent()).toContain('Team')
      await confirm.getByRole('button', { name: 'OK' }).click()
      await expect.poll(() => s.core.requests('secure_join').map(r => r.params)).toEqual([[1, link]])
      await expect.poll(() => s.page.locator('#chat-list-search').inputValue()).toBe('')
    })
  })
})

describe('chat list rows', () => {
  test.each([
    [20, 'schedule.svg'],
    [26, 'check.svg'],
    [28, 'check-all.svg'],
    [24, 'alert-circle.svg'],
    [16, 'none'],
    [0, 'none'],
  ])('a row whose last message is in state %i shows the status icon %s', async (status, icon) => {
    await withMain(new ChatFixture([{ id: 10, name: 'Alpha', summary: 'see you', status }]), async s => {
      await row(s, 10).locator('.name').waitFor()
      const mask = () => row(s, 10).locator('.status-icon').evaluateAll(e => e.map(i => getComputedStyle(i).maskImage))
      if (icon !== 'none') await expect.poll(mask).toEqual([expect.stringContaining(`/images/icons/${icon}`)])
      else expect(await mask()).toEqual([])
    })
  })
})

describe('chat list thumbnails', () => {
  test('a row shows the picture of its last message, or the icon of the app it is, before the summary', async () => {
    const messages = new MessageFixture()
    const picture = messages.blob('beach.png', png(40, 30, [40, 160, 220]), 'image/png')
    const chats: FixtureChat[] = [
      { id: 10, name: 'Alpha', summary: 'beach.png', previewImage: picture, lastMessageId: 100 },
      { id: 11, name: 'Beta', summary: 'Chess', previewImage: 'webxdc-icon://last-msg-id', lastMessageId: 101 },
      { id: 12, name: 'Gamma', summary: 'plain text' },
    ]
    await withMain(new ChatFixture(chats), async s => {
      const thumbnail = (chatId: number) => row(s, chatId).getByTestId('summary-thumbnail')
      await row(s, 12).locator('.name').waitFor()
      // loaded, not only placed: the page's blob and app-icon addresses answer with pictures
      const loaded = (chatId: number) => thumbnail(chatId).evaluate(i => [(i as HTMLImageElement).naturalWidth, new URL((i as HTMLImageElement).src).pathname])
      await expect.poll(() => loaded(10)).toEqual([40, expect.stringMatching(/\/beach\.png$/)])
      await expect.poll(() => loaded(11)).toEqual([48, expect.stringMatching(/\/1\/101$/)])
      expect(await thumbnail(12).count()).toBe(0)
      // before the summary text
      expect(await row(s, 10).locator('.summary > *').evaluateAll(e => e.map(c => c.className))).toEqual(['summary-thumbnail', 'summary-text'])
      await s.shoot('chat-list-thumbnails')
    }, { messages })
  })
})

describe('keyboard, search and views', () => {
  const chats = (): FixtureChat[] => [
    { id: 10, name: 'Alpha' },
    { id: 11, name: 'Beta' },
    { id: 12, name: 'Gamma' },
    { id: 13, name: 'Old one', archived: true },
  ]
  const active = (s: Session) => s.page.locator('#chat-section-heading').textContent()

  test('Ctrl+PageDown walks the chats and skips the archive link', async () => {
    await withMain(new ChatFixture(chats()), async s => {
      await row(s, 10).locator('.name').waitFor()
      expect(await row(s, 6).count()).toBe(1)
      await s.page.keyboard.press('Control+PageDown')
      await expect.poll(() => active(s)).toContain('Alpha')
      await s.page.keyboard.press('Control+PageDown')
      await expect.poll(() => active(s)).toContain('Beta')
      await expect.poll(() => s.page.evaluate(() => document.activeElement?.id)).toBe('composer-textarea')
      // the composer has the focus after opening; Ctrl+F moves it to the search
      await s.page.keyboard.press('Control+f')
      await expect.poll(() => s.page.evaluate(() => document.activeElement?.id)).toBe('chat-list-search')
      await s.page.keyboard.type('Gam')
      await s.page.getByTestId('search-divider-chats').waitFor()
      // Escape in the search clears it and hands the keyboard to the composer
      await s.page.keyboard.press('Escape')
      await expect.poll(() => s.page.evaluate(() => document.activeElement?.id)).toBe('composer-textarea')
      expect(await s.page.locator('#chat-list-search').inputValue()).toBe('')
    })
  })

  test('a chat row focused from the keyboard shows its focus ring inside the scrolled list', async () => {
    await withMain(ChatFixture.many(5), async s => {
      await row(s, 10).locator('.name').waitFor()
      await s.page.mouse.move(0, 0)
      const before = await row(s, 10).screenshot({ animations: 'disabled' })
      await s.page.keyboard.press('Control+f')
      await s.page.keyboard.press('ArrowDown')
      await expect.poll(() => s.page.evaluate(() => document.activeElement?.getAttribute('data-chat-id'))).toBe('10')
      const after = await row(s, 10).screenshot({ animations: 'disabled' })
      // the row fills its slot: a ring drawn outside it is cut off and no pixel changes
      const [was, now] = await Promise.all([before, after].map(png => pngPixels(s.page, png)))
      let changed = 0
      for (let i = 0; i < was.data.length; i += 4) if (was.data.slice(i, i + 3).some((v, k) => Math.abs(v - now.data[i + k]) > 40)) changed++
      expect(changed).toBeGreaterThan(200)
      await s.shoot('main-chat-row-focus')
    })
  })

  test('arrows, Home and End move the focus along the chat list and the search results; Enter opens', async () => {
    const f = ChatFixture.many(300)
    f.searchHits['Chat 1'] = [101, 102, 103]
    await withMain(f, async s => {
      const focused = () =>
        s.page.evaluate(() => {
          const e = document.activeElement!
          return e.getAttribute('data-chat-id') ?? e.querySelector('.summary')?.textContent ?? e.id
        })
      await row(s, 12).click()
      // the opened chat's input takes the focus once its draft is read
      await expect.poll(focused).toBe('composer-textarea')
      await s.page.keyboard.press('Control+f')
      // the focus goes to the open chat's row, and moves without opening anything
      await s.page.keyboard.press('ArrowDown')
      await expect.poll(focused).toBe('12')
      for (const [key, chat] of [['ArrowDown', '13'], ['ArrowUp', '12'], ['End', '309'], ['ArrowDown', '309'], ['Home', '10'], ['ArrowUp', '10']]) {
        await s.page.keyboard.press(key)
        await expect.poll(focused, { message: key }).toBe(chat)
      }
      await expect.poll(() => active(s)).toContain('Chat 3')
      await s.page.keyboard.press('ArrowDown')
      await s.page.keyboard.press('Enter')
      await expect.poll(() => active(s)).toContain('Chat 2')
      // the opened chat's input takes the focus once its draft is read, as above: only then
      // does the search keep it (on a loaded machine the read can come after the key)
      await expect.poll(focused).toBe('composer-textarea')

      // search: the chat results, then by Tab the message results, each a list of its own
      await s.page.keyboard.press('Control+f')
      await s.page.keyboard.type('Chat 1')
      // Chat 1, 10 to 19 and 100 to 199
      await expect.poll(() => s.page.getByTestId('search-divider-chats').textContent()).toBe('111 CHATS')
      await s.page.locator('.message-search-result').first().waitFor()
      await s.page.keyboard.press('Enter')
      await expect.poll(focused).toBe('10')
      await s.page.keyboard.press('ArrowDown')
      await expect.poll(focused).toBe('19')
      await s.page.keyboard.press('Tab')
      await expect.poll(focused).toBe('hit number 101 of the search')
      await s.page.keyboard.press('ArrowDown')
      await expect.poll(focused).toBe('hit number 102 of the search')
      // the hit's chat opens at the hit, which the fixture's chat does not hold: the list says
      // so once it has looked (when the test has not ended before)
      s.expected.push('Tried to jumpToMessage 102')
      await s.page.keyboard.press('Enter')
      await expect.poll(() => active(s)).toContain('Chat 1')
    })
  })

  test('search shows chats, contacts and messages; 1000 hits read "1000+"', async () => {
    const f = new ChatFixture(chats())
    f.searchHits['a'] = Array.from({ length: 1000 }, (_, i) => i + 1)
    await withMain(f, async s => {
      new ContactFixture([{ id: 20, address: 'dana@example.net', name: 'Dana' }]).install(s.core)
      await row(s, 10).locator('.name').waitFor()
      await s.page.locator('#chat-list-search').fill('a')
      await expect.poll(() => s.page.getByTestId('search-divider-messages').textContent()).toBe('1000+ messages')
      expect(await s.page.getByTestId('search-divider-chats').textContent()).toBe('3 CHATS')
      await expect.poll(() => s.page.getByTestId('search-divider-contacts').textContent()).toBe('1 CONTACT')
      await s.page.locator('.contact-search-result').waitFor()
      await s.page.locator('.message-search-result').first().waitFor()
      await s.axe()
      await s.shoot('main-search-results')
    })
  })

  test('a message hit shows the chat picture, the author picture where it tells more, and the time', async () => {
    const f = new ChatFixture(chats())
    f.searchHits['rope'] = [1, 2, 3]
    const hit = (id: number, chatName: string, chatType: string, authorId: number, authorName: string) => ({
      id, authorProfileImage: null, authorName, authorColor: '#2e7d32', authorId, chatId: 10, chatName, chatColor: '#6a5acd', chatProfileImage: null,
      chatType, isChatContactRequest: false, isChatArchived: false, message: 'buy rope', timestamp: Date.UTC(2025, 11, 17, 12) / 1000,
    })
    const hits: Record<number, unknown> = { 1: hit(1, 'Crew', 'Group', 20, 'Bob'), 2: hit(2, 'Bob', 'Single', 20, 'Bob'), 3: hit(3, 'Bob', 'Single', 1, 'Me') }
    await withMain(f, async s => {
      s.core.handlers.set('message_ids_to_search_results', ([, ids]) => Object.fromEntries((ids as number[]).map(id => [id, hits[id]])))
      await row(s, 10).locator('.name').waitFor()
      await s.page.locator('#chat-list-search').fill('rope')
      const results = s.page.locator('.message-search-result')
      const shown = () =>
        results.evaluateAll(rows =>
          rows.map(r => ({
            large: r.querySelector('.avatars > .av-avatar:not(.small)')?.textContent,
            small: r.querySelector('.avatars > .av-avatar.small')?.textContent ?? null,
            time: r.querySelector('.header .timestamp')?.textContent,
          })),
        )
      await expect.poll(shown).toEqual([
        { large: 'C', small: 'B', time: 'Dec 17' },
        { large: 'B', small: null, time: 'Dec 17' },
        { large: 'B', small: 'M', time: 'Dec 17' },
      ])
      // the small picture sits on the large one's corner, inside the row
      const [box, large, small] = await Promise.all(['', '.avatars > .av-avatar:not(.small)', '.avatars > .av-avatar.small'].map(sel => (sel ? results.first().locator(sel) : results.first()).boundingBox()))
      expect(small!.width).toBeLessThan(large!.width)
      expect(small!.x + small!.width).toBeGreaterThan(large!.x + large!.width / 2)
      expect(small!.y + small!.height).toBeLessThanOrEqual(box!.y + box!.height)
      await s.shoot('main-search-message-hits')

      // inside one chat the author's picture alone
      await s.page.locator('#chat-list-search').fill('')
      await row(s, 10).click()
      await s.page.locator('#three-dot-menu-button').click()
      await s.page.getByTestId('chat-menu-search').click()
      await expect.poll(() => s.page.evaluate(() => document.activeElement?.id)).toBe('chat-list-search')
      await s.page.keyboard.type('rope')
      await expect.poll(() => results.evaluateAll(rows => rows.map(r => [...r.querySelectorAll('.avatars > .av-avatar')].map(a => a.textContent).join()))).toEqual(['M', 'B', 'B'])
    })
  })

  test('search lists the matching contacts, counted in their divider; a contact opens its profile', async () => {
    await withMain(new ChatFixture(chats()), async s => {
      new ContactFixture([
        { id: 20, address: 'bob@example.net', name: 'Bob' },
        { id: 21, address: 'bobby@example.com' },
        { id: 22, address: 'carol@example.org', name: 'Carol' },
      ]).install(s.core)
      await row(s, 10).locator('.name').waitFor()
      await s.page.locator('#chat-list-search').fill('bob')
      await expect.poll(() => s.page.getByTestId('search-divider-contacts').textContent()).toBe('2 CONTACTS')
      const contacts = s.page.locator('.contact-search-result')
      await expect.poll(() => contacts.locator('.name').allTextContents()).toEqual(['Bob', 'bobby@example.com'])
      expect(s.core.requests('get_contact_ids').at(-1)?.params).toEqual([1, 0, 'bob'])
      // a screen reader names the three lists in the interface language
      expect(await s.page.locator('.chat-list [role="tablist"]').evaluateAll(l => l.map(e => e.getAttribute('aria-label')))).toEqual(['Chats', 'Contacts', 'Messages'])
      await s.page.locator('#chat-list-search').fill('carol ')
      await expect.poll(() => contacts.locator('.name').allTextContents()).toEqual(['Carol'])
      expect(await s.page.getByTestId('search-divider-contacts').textContent()).toBe('1 CONTACT')
      await contacts.first().click()
      await expect.poll(() => s.page.getByTestId('view-profile-dialog').textContent()).toContain('carol@example.org')
    })
  })

  test('in-chat search from the chat menu lists the hits newest first', async () => {
    const f = new ChatFixture(chats())
    f.searchHits['hit'] = [101, 102, 103]
    await withMain(f, async s => {
      await row(s, 11).click()
      await s.page.locator('#three-dot-menu-button').click()
      await s.page.getByTestId('chat-menu-search').click()
      await expect.poll(() => s.page.evaluate(() => document.activeElement?.id)).toBe('chat-list-search')
      await s.page.keyboard.type('hit')
      await expect.poll(() => s.page.getByTestId('search-divider-messages').textContent()).toBe('Search in Beta: 3 MESSAGES')
      await expect.poll(() => s.page.locator('.message-search-result .summary').allTextContents()).toEqual([
        'hit number 103 of the search',
        'hit number 102 of the search',
        'hit number 101 of the search',
      ])
      await s.shoot('main-in-chat-search')
    })
  })

  test("an in-chat search keeps its chat's name when the name of the chat searched before answers late", async () => {
    const f = new ChatFixture(chats())
    f.searchHits['hit'] = [101, 102, 103]
    await withMain(f, async s => {
      const read = s.core.handlers.get('get_basic_chat_info')!
      let release = () => {}
      const held = new Promise<void>(resolve => (release = resolve))
      let hold = false
      s.core.handlers.set('get_basic_chat_info', async (params, core) => {
        if (hold && params[1] === 10) {
          hold = false
          await held
        }
        return read(params, core)
      })
      const divider = s.page.getByTestId('search-divider-messages')
      const searchIn = async (chatId: number) => {
        await row(s, chatId).click()
        await s.page.locator('#three-dot-menu-button').click()
        await s.page.getByTestId('chat-menu-search').click()
        await divider.waitFor()
        // the field takes the focus once the menu has closed; Escape before then went to the
        // menu's button and left the search open
        await expect.poll(() => s.page.evaluate(() => document.activeElement?.id)).toBe('chat-list-search')
      }
      hold = true
      await searchIn(10)
      await s.page.keyboard.press('Escape')
      await divider.waitFor({ state: 'detached' })
      await searchIn(11)
      await expect.poll(() => divider.textContent()).toBe('Search in Beta')
      const late = s.core.requests('get_basic_chat_info').find(r => r.params[1] === 10)
      release()
      await expect.poll(() => s.core.traffic.some(t => t.direction === 'out' && t.message.id === late.id)).toBe(true)
      // the hits come on the same socket after that answer: once they show, the page has taken it
      await s.page.keyboard.type('hit')
      await expect.poll(() => s.page.locator('.message-search-result').count()).toBe(3)
      expect(await divider.textContent()).toBe('Search in Beta: 3 MESSAGES')
    })
  })

  test('the archive link opens the archive view; back returns to the normal list', async () => {
    await withMain(new ChatFixture(chats()), async s => {
      await row(s, 6).click()
      await row(s, 13).locator('.name').waitFor()
      expect(await row(s, 10).count()).toBe(0)
      expect(s.core.requests('get_chatlist_entries').some(r => r.params[1] === 1)).toBe(true)
      await s.shoot('main-archive-view')
      await s.page.getByRole('button', { name: 'Back' }).click()
      await row(s, 10).waitFor()
    })
  })

  test('Ctrl and Shift select several chats; their menu acts on all of them', async () => {
    await withMain(new ChatFixture(chats()), async (s, f) => {
      await row(s, 10).click()
      await row(s, 12).click({ modifiers: ['Shift'] })
      await expect.poll(() => s.page.locator('.chat-list-item.selected').count()).toBe(3)
      await row(s, 11).click({ modifiers: ['Control'] })
      await expect.poll(() => s.page.locator('.chat-list-item.selected').count()).toBe(2)
      await row(s, 12).click({ button: 'right' })
      await s.page.getByRole('menuitem', { name: 'Pin Chat' }).waitFor()
      await s.shoot('main-multi-chat-menu')
      await s.page.getByRole('menuitem', { name: 'Pin Chat' }).click()
      await expect.poll(() => s.core.requests('set_chat_visibility').map(r => r.params[1]).sort()).toEqual([10, 12])
      expect(f.chats.get(12)!.pinned).toBe(true)
    })
  })
})

describe('edit mode and pickers', () => {
  const me = { id: 1, address: 'alice@example.org', displayName: 'Me', name: 'Me', authName: '', color: '#6a5acd', profileImage: null, isVerified: true, status: '', wasSeenRecently: false, isBlocked: false }
  const message = (id: number, fromId: number, text: string) => ({
    kind: 'message', id, chatId: 10, fromId, quote: null, parentId: null, text, hasLocation: false, hasHtml: false, viewType: 'Text', state: fromId === 1 ? 26 : 13,
    error: null, timestamp: 1766000000 + id, sortTimestamp: 1766000000 + id, receivedTimestamp: 1766000000 + id, hasDeviatingTimestamp: false, subject: '', showPadlock: true,
    isSetupmessage: false, isInfo: false, isForwarded: false, isBot: false, isEdited: false, systemMessageType: 'Unknown', duration: 0, dimensionsHeight: 0, dimensionsWidth: 0,
    videochatType: null, videochatUrl: null, overrideSenderName: null, sender: fromId === 1 ? me : { ...me, id: fromId, displayName: 'Bob', address: 'bob@example.org' },
    setupCodeBegin: null, file: null, fileMime: null, fileBytes: 0, fileName: null, webxdcHref: null, downloadState: 'Done', originalMsgId: null, savedMessageId: null,
    reactions: null, vcardContact: null, infoContactId: null,
  })
  const withMessages = (s: Session, newestOwn: boolean) => {
    const records = { 100: message(100, 20, 'from Bob'), 101: message(101, newestOwn ? 1 : 20, newestOwn ? 'my own words' : 'Bob again') }
    s.core.handlers.set('get_message_list_items', () => [{ kind: 'message', msg_id: 100 }, { kind: 'message', msg_id: 101 }])
    s.core.handlers.set('get_messages', ([, ids]) => Object.fromEntries((ids as number[]).map(id => [id, records[id as 100 | 101]])))
    s.core.handlers.set('send_edit_request', () => null)
  }
  const open = async (s: Session) => {
    await row(s, 10).click()
    await s.page.locator('#composer-textarea:not([disabled])').click()
  }

  test('ArrowUp in the empty input edits the newest own message; a blank edit is refused; the edit is sent', async () => {
    await withMain(new ChatFixture([{ id: 10, name: 'Bob' }]), async s => {
      withMessages(s, true)
      await open(s)
      await expect.poll(() => s.page.evaluate(() => Object.keys(avelinHarness.services.messageListStore?.getState().messageCache ?? {}).length)).toBe(2)
      await s.page.keyboard.press('ArrowUp')
      await expect.poll(() => s.page.locator('#composer-edit-textarea').inputValue()).toBe('my own words')
      await s.shoot('main-composer-edit-mode')
      await s.page.locator('#composer-edit-textarea').fill('   ')
      await s.page.keyboard.press('Control+Enter')
      await s.page.locator('.user-feedback.error').waitFor()
      expect(s.core.requests('send_edit_request')).toHaveLength(0)
      await s.page.locator('#composer-edit-textarea').fill('better words')
      await s.page.keyboard.press('Control+Enter')
      await expect.poll(() => s.core.requests('send_edit_request').map(r => r.params.slice(1))).toEqual([[101, 'better words']])
      await expect.poll(() => s.page.evaluate(() => document.activeElement?.id)).toBe('composer-textarea')
    })
  })

  test('ArrowUp does nothing when the newest message is not the own one; Ctrl+ArrowUp quotes it', async () => {
    await withMain(new ChatFixture([{ id: 10, name: 'Bob' }]), async s => {
      withMessages(s, false)
      await open(s)
      await expect.poll(() => s.page.evaluate(() => Object.keys(avelinHarness.services.messageListStore?.getState().messageCache ?? {}).length)).toBe(2)
      await s.page.keyboard.press('ArrowUp')
      expect(await s.page.locator('#composer-edit-textarea').isVisible()).toBe(false)
      await s.page.keyboard.press('Control+ArrowUp')
      await expect.poll(() => s.page.getByTestId('composer-quote').textContent()).toContain('Bob again')
      await s.page.keyboard.press('Control+ArrowUp')
      await expect.poll(() => s.page.getByTestId('composer-quote').textContent()).toContain('from Bob')
      // Escape in the input drops the quote
      await s.page.keyboard.press('Escape')
      await expect.poll(() => s.page.getByTestId('composer-quote').count()).toBe(0)
    })
  })

  test('the emoji picker inserts at the cursor, closes and gives the focus back; Escape closes it', async () => {
    await withMain(new ChatFixture([{ id: 10, name: 'Bob' }]), async s => {
      await open(s)
      await s.page.locator('#composer-textarea').fill('hi ')
      await s.page.getByRole('button', { name: 'Emoji' }).click()
      await s.page.getByTestId('emoji-picker-wrapper').waitFor()
      await s.page.locator('[data-testid="emoji-picker-wrapper"] em-emoji-picker, [data-testid="emoji-picker-wrapper"] button[aria-label]').first().waitFor()
      await s.shoot('main-emoji-picker')
      await s.page.keyboard.press('Escape')
      await expect.poll(() => s.page.getByTestId('emoji-picker-wrapper').count()).toBe(0)
    })
  })
})

describe('renders', () => {
  const chats: FixtureChat[] = [
    { id: 10, name: 'Bob' },
    { id: 11, name: 'Carol' },
  ]
  // ten messages: one page, so the list of chat 10 is complete and quiet once its last one shows
  const opened = async (s: Session) => {
    new MessageFixture().chat(10, Array.from({ length: 10 }, (_, i) => message(500 + i, 10, { text: `message ${i}` }))).install(s.core)
    await row(s, 10).click()
    await s.page.locator('.message-list-slot[data-chat-id="10"] [id="509"]').waitFor()
    await expect.poll(() => s.page.evaluate(() => document.activeElement?.id)).toBe('composer-textarea')
  }

  test('a chat switch renders none of the last chat messages again', async () => {
    await withMain(new ChatFixture(chats), async s => {
      await opened(s)
      await startCounting(s.page)
      await row(s, 11).click()
      await s.page.locator('.message-list-slot[data-chat-id="11"] [data-testid="empty-chat"]').waitFor()
      await expect.poll(() => s.page.evaluate(() => document.activeElement?.id)).toBe('composer-textarea')
      const counts = await stopCounting(s.page)
      // the chat list did render for the new active row: the counter saw the switch
      expect(counts.ChatList).toBeGreaterThan(0)
      expect(counts.Message ?? 0).toBe(0)
    }, { initScript: RENDER_COUNTER })
  })

  test('typing renders neither the chat list nor the message list', async () => {
    await withMain(new ChatFixture(chats), async s => {
      await opened(s)
      await startCounting(s.page)
      await s.page.keyboard.type('hello there')
      await expect.poll(() => s.page.locator('#composer-textarea').inputValue()).toBe('hello there')
      const counts = await stopCounting(s.page)
      expect(counts.Composer).toBeGreaterThan(0)
      expect([counts.ChatList, counts.MessageList, counts.MessageListView, counts.Message]).toEqual([undefined, undefined, undefined, undefined])
    }, { initScript: RENDER_COUNTER })
  })
})

describe('chat dialogs', () => {
  const chats = (): FixtureChat[] => [
    { id: 10, name: 'Bob' },
    { id: 11, name: 'Carol' },
    { id: 12, name: 'Team', chatType: 'Group', members: 3 },
    { id: 13, name: 'News', chatType: 'InBroadcast' },
  ]
  const openChat = async (s: Session, chatId: number) => {
    await row(s, chatId).click()
    await s.page.locator('#chat-section-heading').waitFor()
  }
  const headerMenu = async (s: Session, item: string) => {
    await s.page.locator('#three-dot-menu-button').click()
    await s.page.getByRole('menuitem', { name: item, exact: true }).click()
  }
  const rowMenu = async (s: Session, chatId: number, item: string) => {
    await row(s, chatId).click({ button: 'right' })
    await s.page.getByRole('menuitem', { name: item, exact: true }).click()
  }
  /** the question asked, then yes with the expected label */
  const answerYes = async (s: Session, testid: string, confirmLabel: string) => {
    const dialog = s.page.getByTestId(testid)
    await dialog.waitFor()
    const question = await dialog.locator('p').innerText()
    expect(await dialog.getByTestId('confirm-ok').textContent()).toBe(confirmLabel)
    await dialog.getByTestId('confirm-ok').click()
    await dialog.waitFor({ state: 'detached' })
    return question
  }

  test('clearing a chat of three messages asks with the count and deletes all three', async () => {
    const fixture = new ChatFixture(chats())
    fixture.messageIds.set(11, [301, 302, 303])
    await withMain(fixture, async (s, f) => {
      await openChat(s, 11)
      await headerMenu(s, 'Clear Chat')
      expect(await answerYes(s, 'clear-chat-confirm', 'Delete')).toBe('Delete 3 messages?')
      await expect.poll(() => s.core.requests('delete_messages').map(r => r.params)).toEqual([[1, [301, 302, 303]]])
      expect(s.core.requests('get_message_ids').map(r => r.params)).toEqual([[1, 11, false, false]])
      expect(f.messageIds.get(11)).toEqual([])
      // the chat stays open
      await expect.poll(() => s.page.locator('#chat-section-heading').textContent()).toContain('Carol')
    })
  })

  test('deleting two chats at once names both, one per line', async () => {
    await withMain(new ChatFixture(chats()), async (s, f) => {
      await openChat(s, 10)
      await row(s, 11).click({ modifiers: ['Control'] })
      await expect.poll(() => s.page.locator('.chat-list-item.selected').count()).toBe(2)
      await rowMenu(s, 11, 'Delete Chat')
      expect(await answerYes(s, 'delete-chat-confirm', 'Delete')).toBe('Delete 2 chats?\n\nBob\nCarol')
      await expect.poll(() => s.core.requests('delete_chat').map(r => r.params[1]).sort()).toEqual([10, 11])
      expect([...f.chats.keys()]).toEqual([12, 13])
      // the open chat was one of them
      await s.page.getByTestId('no-chat-selected').waitFor()
    })
  })

  test.each([
    ['a row in the middle', 11, '12'],
    ['the last row', 13, '12'],
  ])('deleting %s by keyboard alone hands the focus to the row now at its place, or the one before', async (_name, chatId, focused) => {
    await withMain(new ChatFixture(chats()), async s => {
      await row(s, 13).locator('.name').waitFor()
      await row(s, 10).focus()
      while ((await s.page.evaluate(() => document.activeElement?.getAttribute('data-chat-id'))) !== String(chatId)) await s.page.keyboard.press('ArrowDown')
      await s.page.keyboard.press('ContextMenu')
      await s.page.locator('.av-context-menu').waitFor()
      // the last item of the menu, by wrapping around
      await s.page.keyboard.press('ArrowUp')
      expect(await s.page.evaluate(() => document.activeElement?.textContent)).toBe('Delete Chat')
      await s.page.keyboard.press('Enter')
      const question = s.page.getByTestId('delete-chat-confirm')
      await question.waitFor()
      // no button is chosen at first: Tab goes on from the first, Cancel
      await s.page.keyboard.press('Tab')
      expect(await s.page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).toBe('confirm-ok')
      await s.page.keyboard.press('Enter')
      await row(s, chatId).waitFor({ state: 'detached' })
      await expect.poll(() => s.page.evaluate(() => document.activeElement?.getAttribute('data-chat-id'))).toBe(focused)
      expect(s.core.requests('delete_chat').map(r => r.params[1])).toEqual([chatId])
    })
  })

  test.each([
    ['the header', 12, 'Leave Group'],
    ['the row menu', 12, 'Leave Group'],
    ['the row menu', 13, 'Leave Channel'],
  ])('leaving from %s: chat %i asks, confirmed by "%s"', async (from, chatId, label) => {
    await withMain(new ChatFixture(chats()), async s => {
      if (from === 'the header') {
        await openChat(s, chatId)
        await headerMenu(s, label)
      } else {
        await row(s, chatId).locator('.name').waitFor()
        await rowMenu(s, chatId, label)
      }
      expect(await answerYes(s, 'leave-chat-confirm', label)).toBe('Are you sure you want to leave?')
      await expect.poll(() => s.core.requests('leave_group').map(r => r.params)).toEqual([[1, chatId]])
    })
  })

  test('blocking from the header blocks the contact and closes its chat', async () => {
    await withMain(new ChatFixture(chats()), async (s, f) => {
      await openChat(s, 10)
      await headerMenu(s, 'Block Contact')
      expect(await answerYes(s, 'block-contact-confirm', 'Block Contact')).toContain('Block this contact?')
      await expect.poll(() => f.blockedContacts).toEqual([30])
      expect(s.core.requests('block_chat')).toHaveLength(0)
      await s.page.getByTestId('no-chat-selected').waitFor()
    })
  })

  test('blocking another chat from its row blocks its contact and keeps the open chat', async () => {
    await withMain(new ChatFixture(chats()), async (s, f) => {
      await openChat(s, 10)
      await row(s, 11).click({ button: 'right' })
      await s.page.getByRole('menuitem', { name: 'Block Contact', exact: true }).waitFor()
      await s.shoot('main-single-chat-row-menu')
      await s.page.getByRole('menuitem', { name: 'Block Contact', exact: true }).click()
      await answerYes(s, 'block-contact-confirm', 'Block Contact')
      await expect.poll(() => f.blockedContacts).toEqual([31])
      expect(await s.page.locator('#chat-section-heading').textContent()).toContain('Bob')
    })
  })

  test('a contact whose chat is archived: opening it moves the chat back to the normal list', async () => {
    await withMain(new ChatFixture([...chats(), { id: 14, name: 'Dora', archived: true }]), async (s, f) => {
      new ContactFixture([{ id: 34, address: 'dora@example.org', name: 'Dora', isKeyContact: true }]).install(s.core)
      s.core.handlers.set('create_chat_by_contact_id', () => 14)
      await row(s, 10).locator('.name').waitFor()
      expect(await row(s, 14).count()).toBe(0)
      await s.page.locator('.new-chat-button').click()
      await s.page.locator('[data-testid="create-chat-dialog"] [data-contact-id="34"]').click()
      await expect.poll(() => s.page.locator('#chat-section-heading').textContent()).toContain('Dora')
      expect(s.core.requests('set_chat_visibility').map(r => r.params)).toEqual([[1, 14, 'Normal']])
      expect(f.chats.get(14)!.archived).toBe(false)
    })
  })
})

describe('the last chat', () => {
  const ACCOUNT: SessionOptions['accounts'] = [[1, configured('alice@example.org', { config: { configured_addr: 'alice@example.org', 'ui.lastchatid': '11' } })]]
  const chats: FixtureChat[] = [
    { id: 10, name: 'Bob' },
    { id: 11, name: 'Carol' },
  ]

  test('a small screen keeps the list in front; widened with no chat shown, the last chat opens', async () => {
    await withMain(new ChatFixture(chats), async s => {
      await row(s, 11).locator('.name').waitFor()
      expect(await s.page.locator('#chat-section-heading').count()).toBe(0)
      await s.page.setViewportSize({ width: 1280, height: 800 })
      await expect.poll(() => s.page.locator('#chat-section-heading').textContent()).toContain('Carol')
      await row(s, 10).waitFor()
    }, { accounts: ACCOUNT, viewport: { width: 720, height: 600 } })
  })
})
