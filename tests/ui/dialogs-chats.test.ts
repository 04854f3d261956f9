// The dialogs about chats and people against the scripted core: new chat (contacts, group,
// e-mail, channel) from the plus button, the member picker, the group view from the chat
// heading, and a contact's profile from the chat list menu; each kept as PNG.
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import type { Browser } from 'playwright-core'
import { configured, launchBrowser, Session, type SessionOptions } from './harness'
import { ChatFixture } from './chats-fixture'
import { BLOB_DIR, MessageFixture, png } from './messages-fixture'
import { ContactFixture, type FixtureContact, type FixtureGroup } from './contacts-fixture'

let browser: Browser
beforeAll(async () => {
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
})

const BOB: FixtureContact = { id: 11, address: 'bob@example.org', name: 'Bob', status: 'Out sailing, see https://example.org', lastSeen: 1_765_000_000 }
const CAROL: FixtureContact = { id: 12, address: 'carol@example.org', name: 'Carol', isVerified: true, verifierId: 1 }
// known to the core, never listed: the picker must not delete it on cancel
const ERIN: FixtureContact = { id: 13, address: 'erin@example.org', name: 'Erin', hidden: true }
const FRANK: FixtureContact = { id: 14, address: 'frank@example.org', name: 'Frank' }

type Setup = {
  config?: Record<string, string>
  settings?: SessionOptions['settings']
  contacts?: FixtureContact[]
  groups?: FixtureGroup[]
  chats?: ConstructorParameters<typeof ChatFixture>[0]
}

async function withDialogs(setup: Setup, body: (s: Session, people: ContactFixture) => Promise<void>) {
  const { config = {}, settings, contacts = [BOB, CAROL, ERIN, FRANK], groups = [], chats = [] } = setup
  const account = configured('alice@example.org')
  Object.assign(account.config, config)
  const chatFixture = new ChatFixture(chats)
  const people = new ContactFixture(contacts, groups)
  const session = await Session.open(browser, {
    accounts: [[1, account]],
    selected: 1,
    settings,
    beforeLoad: s => {
      chatFixture.install(s.core)
      new MessageFixture().install(s.core)
      people.install(s.core).installGroups(s.core, id => chatFixture.full(id))
    },
  })
  try {
    await session.page.getByTestId('main-screen').waitFor()
    await body(session, people)
    session.expectClean()
  } finally {
    await session.close()
  }
}

const entryIds = (s: Session) => s.page.locator('[data-testid="create-chat-dialog"] .virtual-row').evaluateAll(rows => rows.map(r => Number(r.getAttribute('data-entry'))))

async function openNewChat(s: Session) {
  await s.page.locator('.new-chat-button').click()
  await s.page.getByTestId('create-chat-dialog').waitFor()
}

describe('new chat', () => {
  test('the plus button opens it; the search narrows the contacts; a contact opens its chat', async () => {
    await withDialogs({}, async s => {
      await openNewChat(s)
      // QR, group, e-mail, then the contacts with the user first
      await expect.poll(() => entryIds(s)).toEqual([-998, -997, -995, 1, 11, 12, 14])
      expect(await s.page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).toBe('create-chat-search')
      await s.axe()
      await s.shoot('dialog-create-chat')
      const search = s.page.getByTestId('create-chat-search')
      await search.fill('bob')
      await expect.poll(() => entryIds(s)).toEqual([11, -994])
      // the one match is the typed address in other case: nothing to add
      await search.fill('BOB@example.org')
      await expect.poll(() => entryIds(s)).toEqual([11])
      await s.page.locator('[data-testid="create-chat-dialog"] [data-contact-id="11"]').click()
      await s.page.getByTestId('create-chat-dialog').waitFor({ state: 'detached' })
      expect(s.core.requests('create_chat_by_contact_id').map(r => r.params)).toEqual([[1, 11]])
      await expect.poll(() => s.page.locator('#chat-section-heading').textContent()).toContain('Bob')
    })
  })

  test.each([
    ['a relay account', { is_brisko: '1' }, {}, [-998, -997]],
    ['channels switched on', {}, { enableBroadcastLists: true }, [-998, -997, -996, -995]],
  ])('with %s the special entries follow', async (_name, config, settings, specials) => {
    await withDialogs({ config, settings }, async s => {
      await openNewChat(s)
      await expect.poll(async () => (await entryIds(s)).filter(id => id < 0)).toEqual(specials)
      // relay accounts cannot write to new addresses
      await s.page.getByTestId('create-chat-search').fill('zed@example.org')
      await expect.poll(async () => (await entryIds(s)).includes(-994)).toBe(!('is_brisko' in config))
    })
  })

  test('a typed address becomes a contact; a refusal is shown and the dialog stays', async () => {
    await withDialogs({}, async s => {
      await openNewChat(s)
      await s.page.getByTestId('create-chat-search').fill(' new@example.org ')
      const fixtureCreate = s.core.handlers.get('create_contact')!
      s.core.handlers.set('create_contact', () => {
        throw new Error('the core refuses')
      })
      await s.page.getByTestId('create-chat-add-contact').click()
      const alert = s.page.getByTestId('alert-dialog')
      await expect.poll(() => alert.textContent()).toContain('Error: the core refuses')
      await s.page.getByTestId('alert-ok').click()
      expect(await s.page.getByTestId('create-chat-dialog').isVisible()).toBe(true)
      s.core.handlers.set('create_contact', fixtureCreate)
      await s.page.getByTestId('create-chat-add-contact').click()
      await s.page.getByTestId('create-chat-dialog').waitFor({ state: 'detached' })
      expect(s.core.requests('create_contact').map(r => r.params)).toEqual([
        [1, 'new@example.org', null],
        [1, 'new@example.org', null],
      ])
      expect(s.core.requests('create_chat_by_contact_id').map(r => r.params)).toEqual([[1, 100]])
    })
  })

  test('a typed address the core already knows, with an archived chat: that chat opens back in the list', async () => {
    // Erin is never listed, so her address is offered as a new contact
    await withDialogs({ chats: [{ id: 50, name: 'Erin', archived: true }] }, async s => {
      s.core.handlers.set('create_chat_by_contact_id', ([, id]) => (id === ERIN.id ? 50 : 0))
      s.core.handlers.set('get_basic_chat_info', ([, id]) => ({ id, name: 'Erin', profileImage: null, chatType: 'Single', archived: s.core.requests('set_chat_visibility').length === 0 }))
      await openNewChat(s)
      await s.page.getByTestId('create-chat-search').fill(ERIN.address)
      await s.page.getByTestId('create-chat-add-contact').click()
      await s.page.getByTestId('create-chat-dialog').waitFor({ state: 'detached' })
      await expect.poll(() => s.page.locator('#chat-section-heading').textContent()).toContain('Erin')
      expect(s.core.requests('create_contact').map(r => r.params)).toEqual([[1, ERIN.address, null]])
      expect(s.core.requests('set_chat_visibility').map(r => r.params)).toEqual([[1, 50, 'Normal']])
    })
  })

  test('a group needs a name, takes its members from the picker and is created with them', async () => {
    await withDialogs({}, async s => {
      await openNewChat(s)
      await s.page.getByTestId('create-chat-group').click()
      const dialog = s.page.getByTestId('create-chat-dialog')
      await s.page.getByTestId('group-submit').click()
      await s.page.getByTestId('group-name-missing').waitFor()
      await s.page.getByTestId('group-name').fill('T')
      await s.page.getByTestId('group-name-missing').waitFor({ state: 'detached' })
      // the user is a member from the start and cannot be removed
      expect(await dialog.locator('.group-member').evaluateAll(l => l.map(e => e.getAttribute('data-contact-id')))).toEqual(['1'])
      expect(await dialog.locator('.group-member .member-remove').count()).toBe(0)

      await s.page.getByTestId('group-add-members').click()
      const picker = s.page.getByTestId('add-member-dialog')
      await picker.waitFor()
      // the user is listed, ticked and fixed
      await expect.poll(() => picker.locator('[data-contact-id="1"] input').isDisabled()).toBe(true)
      expect(await picker.locator('[data-contact-id="1"] input').isChecked()).toBe(true)
      // the first pick adds a chip and leaves OK where the pointer will look for it
      const ok = picker.getByRole('button', { name: 'OK' })
      const okBefore = await ok.boundingBox()
      await picker.locator('[data-contact-id="11"] input').check()
      await expect.poll(() => picker.getByTestId('add-member-chip').allTextContents()).toEqual(['BBob×'])
      expect(await ok.boundingBox()).toEqual(okBefore)
      // an outside click does not close the picker
      await s.page.mouse.click(5, 5)
      expect(await picker.isVisible()).toBe(true)
      await s.axe()
      await s.shoot('dialog-add-member')
      await picker.getByRole('button', { name: 'OK' }).click()
      await picker.waitFor({ state: 'detached' })
      await expect.poll(() => dialog.locator('.group-member').evaluateAll(l => l.map(e => e.getAttribute('data-contact-id')))).toEqual(['1', '11'])
      await s.page.getByTestId('group-name').fill('Team')
      await s.shoot('dialog-create-group')

      await s.page.getByTestId('group-submit').click()
      await dialog.waitFor({ state: 'detached' })
      expect(s.core.requests('create_group_chat').map(r => r.params)).toEqual([[1, 'Team', false]])
      expect(s.core.requests('add_contact_to_chat').map(r => r.params)).toEqual([[1, 200, 11]])
      await expect.poll(() => s.page.locator('#chat-section-heading').textContent()).toContain('Team')
    })
  })

  // the dialog gives the focus back to where it was, in the chat still shown until the new
  // group's record is there: held back here so that the typing surely falls in that moment
  test.each([
    ['from the plus button', false],
    ['with Ctrl+N from the composer', true],
  ])('text typed right after creating a group %s goes to the group, not to the chat before', async (_name, byKey) => {
    await withDialogs({ chats: [{ id: 10, name: 'Dora' }] }, async (s, people) => {
      const composer = s.page.locator('#composer-textarea:not([disabled])')
      await s.page.locator('.chat-list-item[data-chat-id="10"]').click()
      await composer.waitFor()
      let letGo = () => {}
      const held = new Promise<void>(resolve => (letGo = resolve))
      const full = s.core.handlers.get('get_full_chat_by_id')!
      s.core.handlers.set('get_full_chat_by_id', async (params, core) => {
        if (params[1] === 200) await held
        return full(params, core)
      })
      if (byKey) {
        await composer.focus()
        await s.page.keyboard.press('Control+n')
      } else await openNewChat(s)
      await s.page.getByTestId('create-chat-group').click()
      await s.page.getByTestId('group-name').fill('Team')
      await s.page.getByTestId('group-submit').click()
      await s.page.getByTestId('create-chat-dialog').waitFor({ state: 'detached' })
      await expect.poll(() => s.core.requests('get_full_chat_by_id').some(r => r.params[1] === 200)).toBe(true)
      await s.page.keyboard.type('hello team')
      expect(await s.page.locator('#chat-section-heading').textContent()).toContain('Dora')
      letGo()
      await expect.poll(() => s.page.locator('#chat-section-heading').textContent()).toContain('Team')
      await expect.poll(() => composer.inputValue()).toBe('hello team')
      // once the group's input has the focus the keys are its own again
      await expect.poll(() => s.page.evaluate(() => document.activeElement?.id)).toBe('composer-textarea')
      await s.page.keyboard.type('!')
      await expect.poll(() => composer.inputValue()).toBe('hello team!')
      expect(people.groups.get(200)?.name).toBe('Team')
      // leaving the group stores its draft; the chat before has none
      await s.page.locator('.chat-list-item[data-chat-id="10"]').click()
      await expect.poll(() => s.page.locator('#chat-section-heading').textContent()).toContain('Dora')
      await expect.poll(() => s.core.requests('misc_set_draft').map(r => r.params.slice(1, 3))).toEqual([[200, 'hello team!']])
      await expect.poll(() => composer.inputValue()).toBe('')
    })
  })

  test('cancelling the picker deletes the contacts it created, never one that existed', async () => {
    await withDialogs({}, async s => {
      await openNewChat(s)
      await s.page.getByTestId('create-chat-email').click()
      await s.page.getByTestId('group-add-members').click()
      const picker = s.page.getByTestId('add-member-dialog')
      await expect.poll(() => picker.getByRole('heading').textContent()).toBe('Add Recipients')
      const search = s.page.getByTestId('add-member-search')
      await search.fill('dave@example.org')
      await picker.getByTestId('add-member-new').locator('input').click()
      await expect.poll(() => search.inputValue()).toBe('')
      // Enter ticks the first row: the pseudo contact of an address the core already knows
      await search.fill('erin@example.org')
      await picker.getByTestId('add-member-new').waitFor()
      await search.press('Enter')
      await expect.poll(() => picker.getByTestId('add-member-chip').count()).toBe(2)
      expect(s.core.requests('create_contact').map(r => r.params[1])).toEqual(['dave@example.org', 'erin@example.org'])
      await picker.getByRole('button', { name: 'Cancel' }).click()
      await picker.waitFor({ state: 'detached' })
      await expect.poll(() => s.core.requests('delete_contact').map(r => r.params)).toEqual([[1, 100]])
    })
  })

  test('a channel needs a name and is created and named', async () => {
    await withDialogs({ settings: { enableBroadcastLists: true } }, async s => {
      await openNewChat(s)
      await s.page.getByTestId('create-chat-channel').click()
      await s.page.getByTestId('channel-submit').click()
      await s.page.getByText('Please enter a name for the channel.').waitFor()
      await s.shoot('dialog-create-channel')
      await s.page.getByTestId('channel-name').fill('News')
      await s.page.getByTestId('channel-submit').click()
      await s.page.getByTestId('create-chat-dialog').waitFor({ state: 'detached' })
      expect(s.core.requests('create_broadcast').map(r => r.params)).toEqual([[1, 'News']])
      await expect.poll(() => s.core.requests('set_chat_name').map(r => r.params)).toEqual([[1, 200, 'News']])
    })
  })
})

describe('new chat: Escape', () => {
  const focused = (s: Session, testId: string) => s.page.evaluate(id => document.activeElement?.getAttribute('data-testid') === id, testId)

  test.each([
    ['group', 'create-chat-group', 'group-name', true],
    ['e-mail', 'create-chat-email', 'group-name', true],
    ['channel', 'create-chat-channel', 'channel-name', false],
  ])('in the %s form it goes back to the list, as cancel does; a picker above closes first; in the list it closes', async (_name, entry, field, picker) => {
    await withDialogs({ settings: { enableBroadcastLists: true } }, async s => {
      await openNewChat(s)
      const dialog = s.page.getByTestId('create-chat-dialog')
      await s.page.getByTestId(entry).click()
      await s.page.getByTestId(field).fill('Team')
      if (picker) {
        await s.page.getByTestId('group-add-members').click()
        const members = s.page.getByTestId('add-member-dialog')
        await members.waitFor()
        await s.page.keyboard.press('Escape')
        await members.waitFor({ state: 'detached' })
        expect(await s.page.getByTestId(field).inputValue()).toBe('Team')
      }
      await s.page.getByTestId(field).focus()
      await s.page.keyboard.press('Escape')
      await s.page.getByTestId(entry).waitFor()
      expect(await dialog.isVisible()).toBe(true)
      await expect.poll(() => focused(s, 'create-chat-search')).toBe(true)
      await s.page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })
      for (const method of ['create_group_chat', 'create_group_chat_unencrypted', 'create_broadcast']) expect(s.core.requests(method)).toEqual([])
    })
  })

  // WebKitGTK keeps Escape in an empty search field to itself: the dialog is closed by the
  // page, not by the engine's default. An event of the page's own has no default either.
  test('in the list it closes from the empty search field without the engine; with text there it stays', async () => {
    await withDialogs({}, async s => {
      await openNewChat(s)
      const search = s.page.getByTestId('create-chat-search')
      const escape = () => search.evaluate(e => e.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })))
      await search.fill('ali')
      await escape()
      expect(await s.page.getByTestId('create-chat-dialog').isVisible()).toBe(true)
      await search.fill('')
      await escape()
      await s.page.getByTestId('create-chat-dialog').waitFor({ state: 'detached' })
    })
  })
})

describe('new chat from elsewhere', () => {
  test('an invitation link typed into the search joins after asking and opens the chat', async () => {
    await withDialogs({ chats: [{ id: 201, name: 'Bob', chatType: 'Single' }] }, async s => {
      const link = 'https://i.avelin.chat/#a=bob%40example.org&x=1'
      s.core.qr[link] = { kind: 'askVerifyContact', contact_id: 11, fingerprint: 'F', invitenumber: 'i', authcode: 'a' }
      s.core.handlers.set('secure_join', () => 201)
      await openNewChat(s)
      await s.page.getByTestId('create-chat-search').fill(link)
      await s.page.getByTestId('create-chat-invite').click()
      const confirm = s.page.getByTestId('confirm-dialog')
      await expect.poll(() => confirm.textContent()).toContain('Bob')
      await confirm.getByRole('button', { name: 'OK' }).click()
      await s.page.getByTestId('create-chat-dialog').waitFor({ state: 'detached' })
      expect(s.core.requests('secure_join').map(r => r.params)).toEqual([[1, link]])
      await expect.poll(() => s.core.requests('get_full_chat_by_id').map(r => r.params[1])).toContain(201)
    })
  })

  test('cloning a group from the chat list menu: its members and a new name', async () => {
    await withDialogs({ groups: [TEAM], chats: [{ id: 300, name: 'Team', chatType: 'Group' }] }, async s => {
      await s.page.locator('.chat-list-item[data-chat-id="300"]').click({ button: 'right' })
      await s.page.getByRole('menuitem', { name: 'Clone Chat' }).click()
      const dialog = s.page.getByTestId('clone-chat-dialog')
      await expect.poll(() => dialog.locator('.group-member').evaluateAll(l => l.map(e => e.getAttribute('data-contact-id')))).toEqual(['1', '11', '12'])
      expect(await dialog.getByTestId('dialog-header').textContent()).toBe('Clone Chat')
      expect(await dialog.getByTestId('group-name').inputValue()).toBe('')
      await s.shoot('dialog-clone-chat')
      await dialog.getByTestId('group-name').fill('Team 2')
      await dialog.getByTestId('group-submit').click()
      await dialog.waitFor({ state: 'detached' })
      expect(s.core.requests('create_group_chat').map(r => r.params)).toEqual([[1, 'Team 2', false]])
      expect(s.core.requests('add_contact_to_chat').map(r => r.params)).toEqual([
        [1, 200, 11],
        [1, 200, 12],
      ])
    })
  })
})

const TEAM: FixtureGroup = { id: 300, name: 'Team', chatType: 'Group', isEncrypted: true, members: [1, 11, 12], past: [13] }

async function openGroup(s: Session, id = 300) {
  await s.page.locator(`.chat-list-item[data-chat-id="${id}"]`).click()
  await s.page.getByTestId('chat-heading-button').click()
  await s.page.getByTestId('view-group-dialog').waitFor()
}

describe('group view', () => {
  test('a member of a long name and address keeps both clear of its remove button', async () => {
    const long = 'W'.repeat(3000)
    const contacts: FixtureContact[] = [{ id: 11, address: long + '@example.org', name: long, isKeyContact: false }, CAROL]
    await withDialogs({ contacts, groups: [{ ...TEAM, past: [] }], chats: [{ id: 300, name: 'Team', chatType: 'Group' }] }, async s => {
      await openGroup(s)
      const member = s.page.getByTestId('view-group-dialog').locator('.group-member[data-contact-id="11"]')
      await member.locator('.address').waitFor()
      const overlapping = await member.evaluate(li => {
        const remove = li.querySelector('.member-remove')!.getBoundingClientRect()
        // what the text draws, which a box that cuts it keeps inside itself
        const drawn = (el: Element) => {
          const range = document.createRange()
          range.selectNodeContents(el)
          return Math.min(range.getBoundingClientRect().right, getComputedStyle(el).overflowX === 'visible' ? Infinity : el.getBoundingClientRect().right)
        }
        return [...li.querySelectorAll('.av-contact-name > *')].filter(el => drawn(el) > remove.left).map(el => el.className)
      })
      expect(overlapping).toEqual([])
      await s.shoot('dialog-view-group-long-member')
    })
  })

  test("a mailing list's heading opens its profile, not the group view", async () => {
    await withDialogs({ chats: [{ id: 310, name: 'Announcements', chatType: 'Mailinglist' }] }, async s => {
      await s.page.locator('.chat-list-item[data-chat-id="310"]').click()
      await s.page.getByTestId('chat-heading-button').click()
      const profile = s.page.getByTestId('mailing-list-profile')
      await expect.poll(() => profile.getByTestId('dialog-header').textContent()).toContain('Mailing List')
      expect(await profile.textContent()).toContain('Announcements')
      await s.shoot('dialog-mailing-list-profile')
    })
  })

  test('the chat heading opens it: members, past members, the invitation code, removing and adding', async () => {
    await withDialogs({ groups: [TEAM], chats: [{ id: 300, name: 'Team', chatType: 'Group' }] }, async (s, people) => {
      await openGroup(s)
      const dialog = s.page.getByTestId('view-group-dialog')
      expect(await dialog.getByTestId('group-subtitle').textContent()).toBe('3 members')
      expect(await dialog.getByTestId('past-members').locator('[data-contact-id]').evaluateAll(l => l.map(e => e.getAttribute('data-contact-id')))).toEqual(['13'])
      await s.axe()
      await s.shoot('dialog-view-group')

      await dialog.getByTestId('group-show-qr').click()
      const qr = s.page.getByTestId('show-qr-dialog')
      await expect.poll(() => qr.getByTestId('qr-image').getAttribute('src')).toMatch(/^blob:/)
      expect(await qr.textContent()).toMatch(/Scan this to join the group .Team./)
      expect(s.core.requests('get_chat_securejoin_qr_code_svg').map(r => r.params)).toEqual([[1, 300]])
      await s.shoot('dialog-show-qr')
      await s.page.keyboard.press('Escape')
      await qr.waitFor({ state: 'detached' })

      await dialog.locator('[data-contact-id="11"]').getByTestId('member-remove').click()
      const confirm = s.page.getByTestId('confirm-dialog')
      expect(await confirm.textContent()).toContain('Remove Bob from group?')
      await confirm.getByRole('button', { name: 'Delete' }).click()
      await expect.poll(() => s.core.requests('remove_contact_from_chat').map(r => r.params)).toEqual([[1, 300, 11]])

      // a failing addition is reported
      s.core.handlers.set('add_contact_to_chat', () => {
        throw new Error('not allowed')
      })
      await dialog.getByTestId('group-add-members').click()
      const picker = s.page.getByTestId('add-member-dialog')
      await picker.locator('[data-contact-id="14"] input').check()
      await picker.getByRole('button', { name: 'OK' }).click()
      await expect.poll(() => s.page.getByTestId('alert-dialog').textContent()).toContain('Failed to modify group members: not allowed')
      await s.page.getByTestId('alert-ok').click()
      expect(s.core.requests('add_contact_to_chat').map(r => r.params)).toEqual([[1, 300, 14]])

      // a change announced by the core shows at once
      people.groups.get(300)!.name = 'Team B'
      s.core.pushEvent(1, { kind: 'ChatModified', chatId: 300 })
      await expect.poll(() => dialog.getByTestId('profile-name').textContent()).toBe('Team B')
    })
  })

  test('a member opens their profile inside the view and back returns', async () => {
    await withDialogs({ groups: [TEAM], chats: [{ id: 300, name: 'Team', chatType: 'Group' }] }, async s => {
      await openGroup(s)
      const dialog = s.page.getByTestId('view-group-dialog')
      await dialog.locator('.group-member[data-contact-id="12"] button.contact-row').click()
      await expect.poll(() => dialog.getByTestId('profile-verification').textContent()).toContain('Introduced by me')
      await dialog.getByTestId('dialog-header-back').click()
      await dialog.getByTestId('group-subtitle').waitFor()
    })
  })

  test('editing the name and image: an empty name keeps the old one', async () => {
    await withDialogs({ groups: [TEAM], chats: [{ id: 300, name: 'Team', chatType: 'Group' }] }, async s => {
      await openGroup(s)
      await s.page.getByTestId('dialog-header-edit').click()
      const edit = s.page.getByTestId('edit-group-name-dialog')
      await edit.waitFor()
      await edit.getByTestId('edit-group-name').fill('')
      await edit.getByText('Please enter a name for the group.').waitFor()
      // changed: an outside click keeps the dialog
      await s.page.mouse.click(5, 5)
      expect(await edit.isVisible()).toBe(true)
      await s.shoot('dialog-edit-group-name')
      await edit.getByRole('button', { name: 'OK' }).click()
      await expect.poll(() => s.core.requests('set_chat_name').map(r => r.params)).toEqual([[1, 300, 'Team']])
      await s.page.getByTestId('dialog-header-edit').click()
      await edit.getByTestId('edit-group-name').fill('Crew')
      await edit.getByRole('button', { name: 'OK' }).click()
      await expect.poll(() => s.core.requests('set_chat_name').map(r => r.params)).toEqual([
        [1, 300, 'Team'],
        [1, 300, 'Crew'],
      ])
      // the image did not change
      expect(s.core.requests('set_chat_profile_image')).toEqual([])
    })
  })

  test('the group picture opens over the whole window and can be saved', async () => {
    const withImage: FixtureGroup = { ...TEAM, profileImage: BLOB_DIR + 'team.png' }
    await withDialogs({ groups: [withImage], chats: [{ id: 300, name: 'Team', chatType: 'Group' }] }, async s => {
      const blobs = new MessageFixture()
      blobs.blob('team.png', png(64, 64), 'image/png')
      await blobs.serveBlobs(s.page)
      await openGroup(s)
      await s.page.getByTestId('view-group-dialog').locator('.av-avatar-button').click()
      const viewer = s.page.getByTestId('fullscreen-avatar')
      await expect.poll(() => viewer.getByTestId('fullscreen-avatar-img').evaluate(i => (i as HTMLImageElement).naturalWidth)).toBe(64)
      await s.shoot('dialog-fullscreen-avatar')
      // it zooms like the media viewer: a double click enlarges it
      const zoom = viewer.locator('.zoomable-image-content')
      const scale = () => zoom.evaluate(el => Number(/scale\(([\d.]+)\)/.exec((el as HTMLElement).style.transform)?.[1] ?? NaN))
      expect(await scale()).toBe(1)
      await zoom.dblclick()
      await expect.poll(scale).toBeGreaterThan(1)
      await viewer.getByTestId('fullscreen-avatar-save').click()
      await expect.poll(() => s.host.called('download_file').map(c => c.args)).toEqual([{ pathToSource: BLOB_DIR + 'team.png', filename: 'team.png' }])
      await s.page.keyboard.press('Escape')
      await viewer.waitFor({ state: 'detached' })
    })
  })

  test('an unencrypted group offers no editing', async () => {
    const plain: FixtureGroup = { ...TEAM, id: 301, isEncrypted: false }
    await withDialogs({ groups: [plain], chats: [{ id: 301, name: 'Team', chatType: 'Group', isEncrypted: false }] }, async s => {
      await openGroup(s, 301)
      const dialog = s.page.getByTestId('view-group-dialog')
      for (const id of ['dialog-header-edit', 'group-add-members', 'group-show-qr', 'member-remove']) expect(await dialog.getByTestId(id).count(), id).toBe(0)
    })
  })
})

describe('profile', () => {
  const BOB_CHAT = { id: 40, name: 'Bob', chatType: 'Single' as const }
  // the chat fixture's one-to-one chat 40 has contact 60
  const BOB60: FixtureContact = { ...BOB, id: 60 }

  test('the chat list menu opens it; the menu renames the contact and shows its encryption', async () => {
    await withDialogs({ contacts: [BOB60], chats: [BOB_CHAT] }, async s => {
      const chatRow = s.page.locator('.chat-list-item[data-chat-id="40"]')
      await chatRow.click({ button: 'right' })
      // the row of the open menu takes the selected colours, its summary and time too (grey
      // on the selected background could not be read)
      await s.page.locator('.chat-list-item.context-menu-active').waitFor()
      const colours = await chatRow.evaluate(el => [el, el.querySelector('.summary')!, el.querySelector('.timestamp')!].map(e => getComputedStyle(e).color))
      expect(new Set(colours).size, colours.join()).toBe(1)
      await s.page.getByRole('menuitem', { name: 'View Profile' }).click()
      const dialog = s.page.getByTestId('view-profile-dialog')
      await dialog.waitFor()
      expect(await dialog.getByTestId('profile-name').textContent()).toBe('Bob')
      await expect.poll(() => dialog.getByTestId('profile-status').textContent()).toContain('Out sailing')
      await expect.poll(() => dialog.getByTestId('profile-shared-chats').locator('.virtual-row').count()).toBe(1)
      await s.axe()
      await s.shoot('dialog-view-profile')

      await dialog.getByTestId('profile-menu').click()
      await s.page.getByRole('menuitem', { name: 'Edit Name' }).click()
      const rename = s.page.getByTestId('edit-contact-name-dialog')
      await expect.poll(() => rename.getByTestId('edit-contact-name').inputValue()).toBe('Bob')
      expect(await s.page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).toBe('edit-contact-name')
      expect(await rename.textContent()).toContain('The original name is "bob@example.org"')
      await rename.getByTestId('edit-contact-name').fill('Bobby')
      await s.shoot('dialog-edit-contact-name')
      await rename.getByRole('button', { name: 'OK' }).click()
      await rename.waitFor({ state: 'detached' })
      await expect.poll(() => s.core.requests('change_contact_name').map(r => r.params)).toEqual([[1, 60, 'Bobby']])

      await dialog.getByTestId('profile-menu').click()
      await s.page.getByRole('menuitem', { name: 'Encryption Info' }).click()
      const info = s.page.getByTestId('encryption-info-dialog')
      await expect.poll(() => info.getByTestId('encryption-info-text').textContent()).toContain('bob@example.org:\nAB12 CD34')
      expect(s.core.requests('get_contact_encryption_info').map(r => r.params)).toEqual([[1, 60]])
      await s.shoot('dialog-encryption-info')
      await s.page.keyboard.press('Escape')
      await info.waitFor({ state: 'detached' })

      await dialog.getByTestId('profile-send-message').click()
      await dialog.waitFor({ state: 'detached' })
      expect(s.core.requests('create_chat_by_contact_id').at(-1)?.params).toEqual([1, 60])
    })
  })

  test('sharing a contact that is not a key contact puts its address into the chosen chat, also when it is open', async () => {
    await withDialogs({ contacts: [{ ...BOB60, isKeyContact: false }], chats: [BOB_CHAT, { id: 41, name: 'Carol', chatType: 'Single' }] }, async s => {
      await s.page.locator('.chat-list-item[data-chat-id="41"]').click()
      await s.page.locator('#composer-textarea').waitFor()
      await s.page.locator('.chat-list-item[data-chat-id="40"]').click({ button: 'right' })
      await s.page.getByRole('menuitem', { name: 'View Profile' }).click()
      const dialog = s.page.getByTestId('view-profile-dialog')
      await dialog.getByTestId('profile-menu').click()
      await s.page.getByRole('menuitem', { name: 'Share' }).click()
      const picker = s.page.getByTestId('share-profile-dialog')
      await picker.locator('.chat-list-item[data-chat-id="41"] .name').waitFor()
      await s.shoot('dialog-share-profile')
      await picker.locator('.chat-list-item[data-chat-id="41"]').click()
      await picker.waitFor({ state: 'detached' })
      await dialog.waitFor({ state: 'detached' })
      // the chosen chat opens and its composer shows the address: the draft went through the chat's own draft
      await expect.poll(() => s.page.locator('#composer-textarea').inputValue()).toBe('bob@example.org')
      await expect.poll(() => s.core.requests('misc_set_draft').some(r => r.params[1] === 41 && r.params[2] === 'bob@example.org')).toBe(true)
      expect(s.core.requests('make_vcard')).toEqual([])
    })
  })

  test('a blocked contact is marked and can be unblocked', async () => {
    await withDialogs({ contacts: [{ ...BOB60, isBlocked: true }], chats: [BOB_CHAT] }, async s => {
      await s.page.locator('.chat-list-item[data-chat-id="40"]').click({ button: 'right' })
      await s.page.getByRole('menuitem', { name: 'View Profile' }).click()
      const dialog = s.page.getByTestId('view-profile-dialog')
      await dialog.getByText('This contact is blocked.').waitFor()
      expect(await dialog.getByTestId('profile-send-message').count()).toBe(0)
      await dialog.getByTestId('profile-unblock').click()
      await expect.poll(() => s.core.requests('unblock_contact').map(r => r.params)).toEqual([[1, 60]])
      s.core.pushEvent(1, { kind: 'ContactsChanged', contactId: 60 })
      await dialog.getByTestId('profile-send-message').waitFor()
    })
  })

  test('the chat list menu shows the chat encryption of a group', async () => {
    await withDialogs({ groups: [TEAM], chats: [{ id: 300, name: 'Team', chatType: 'Group' }] }, async s => {
      await s.page.locator('.chat-list-item[data-chat-id="300"]').click({ button: 'right' })
      await s.page.getByRole('menuitem', { name: 'Encryption Info' }).click()
      await expect.poll(() => s.page.getByTestId('encryption-info-text').textContent()).toBe('Chat 300: end-to-end encryption available.')
    })
  })
})

describe('from the settings', () => {
  const openSettings = async (s: Session) => {
    await s.host.eventsReady()
    s.host.sendEvent({ event: 'showSettingsDialog' })
    await s.page.getByTestId('settings-profile').waitFor()
  }

  test('the own profile: a name is required; name, status and no image are saved', async () => {
    await withDialogs({ config: { displayname: 'Alice', selfstatus: 'Sent from my desk' } }, async s => {
      await openSettings(s)
      await s.page.getByTestId('settings-profile').click()
      const dialog = s.page.getByTestId('edit-profile-dialog')
      await expect.poll(() => dialog.getByTestId('profile-name-field').inputValue()).toBe('Alice')
      expect(await dialog.getByTestId('profile-status-field').inputValue()).toBe('Sent from my desk')
      // the name has the keyboard
      expect(await s.page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).toBe('profile-name-field')
      // not closed by a click outside
      await s.page.mouse.click(5, 5)
      expect(await dialog.isVisible()).toBe(true)
      await s.axe()
      await s.shoot('dialog-edit-profile')
      await dialog.getByTestId('profile-name-field').fill('')
      await dialog.getByTestId('profile-save').click()
      await expect.poll(() => s.page.getByTestId('alert-dialog').textContent()).toContain('Please enter a name.')
      await s.page.getByTestId('alert-ok').click()
      expect(s.core.requests('set_config').filter(r => r.params[1] !== 'disable_idle')).toEqual([])
      await dialog.getByTestId('profile-name-field').fill('Alicia')
      await dialog.getByTestId('profile-status-field').fill('On the road')
      await dialog.getByTestId('profile-save').click()
      await dialog.waitFor({ state: 'detached' })
      expect(s.core.requests('set_config').map(r => r.params).filter(p => p[1] !== 'disable_idle')).toEqual([
        [1, 'selfavatar', null],
        [1, 'displayname', 'Alicia'],
        [1, 'selfstatus', 'On the road'],
      ])
    })
  })

  test('blocked contacts: a click asks and unblocks, then the empty hint shows', async () => {
    await withDialogs({ contacts: [{ ...BOB, isBlocked: true }] }, async (s, people) => {
      await openSettings(s)
      await s.page.getByTestId('open-chats-and-media').click()
      await s.page.getByTestId('open-blocked-contacts').click()
      const dialog = s.page.getByTestId('unblock-contacts-dialog')
      await dialog.locator('[data-contact-id="11"]').waitFor()
      await s.axe()
      await s.shoot('dialog-unblock-contacts')
      await dialog.locator('[data-contact-id="11"] button').click()
      const confirm = s.page.getByTestId('confirm-dialog')
      expect(await confirm.textContent()).toContain('Unblock this contact?')
      await confirm.getByRole('button', { name: 'Unblock Contact' }).click()
      await expect.poll(() => s.core.requests('unblock_contact').map(r => r.params)).toEqual([[1, 11]])
      expect(people.contacts.get(11)!.isBlocked).toBe(false)
      s.core.pushEvent(1, { kind: 'ContactsChanged', contactId: 11 })
      await dialog.getByText('Blocked contacts will appear here.').waitFor()
    })
  })
})
