// What other programs and hostile senders put into the main screen outside the message list:
// overlong names and words, stacked marks, joined emoji, direction controls, markup and
// controls in chat rows and the header, times no date can hold, a reply to such a sender in
// the composer and such a contact's profile; nothing of it may leave its box or stop the page.
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { configured, launchBrowser, Session } from './harness'
import { ChatFixture, type FixtureChat } from './chats-fixture'
import { BOB, ME } from './messages-fixture'

let browser: Browser
beforeAll(async () => {
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
})

const LONG = 'W'.repeat(10_000)
const MARKUP = '<img src=x onerror=alert(1)> <b>bold</b> [text](javascript:alert(1))'
const ODD: Record<string, string> = {
  long: LONG,
  marks: 'e' + '\u0301'.repeat(500),
  joined: '\u{1f468}\u200d\u{1f469}\u200d\u{1f467}\u200d\u{1f466}'.repeat(200),
  mixed: 'שלום עולם \u202e gnp.exe مرحبا abc',
  invisible: 'z' + '\u200b\u200c\u200d\u2060\ufeff'.repeat(50),
  markup: MARKUP,
  lines: Array.from({ length: 2000 }, (_, i) => 'line ' + i).join('\n'),
  controls: 'a\u0000b\u0001c\u0007d\u001be\u007ff\u0085g\u2028h\u2029i',
}

/** A chat fixture whose rows and chats take fields of the core's records as given. */
class OddChats extends ChatFixture {
  rows = new Map<number, Record<string, unknown>>()
  item(id: number) {
    return { ...super.item(id), ...this.rows.get(id) }
  }
}

async function withOdd(fixture: ChatFixture, body: (s: Session) => Promise<void>, prepare?: (s: Session) => void) {
  const s = await Session.open(browser, { accounts: [[1, configured('alice@example.org')]], selected: 1 })
  fixture.install(s.core)
  prepare?.(s)
  await s.page.reload()
  try {
    await s.page.getByTestId('main-screen').waitFor()
    await body(s)
    s.expectClean()
  } finally {
    await s.close()
  }
}

/** Elements under `root` whose content spills visibly out of them or who stand out of `root`;
 * texts for screen readers alone are left out, as they are not drawn. */
const spilling = (page: Page, root: string) =>
  page.evaluate(selector => {
    const unseen = [...document.querySelectorAll<HTMLElement>(selector + ' .visually-hidden')]
    for (const el of unseen) el.style.display = 'none'
    const box = document.querySelector(selector)!.getBoundingClientRect()
    const found = [...document.querySelectorAll<HTMLElement>(selector + ' *')].flatMap(el => {
      const r = el.getBoundingClientRect()
      if (!r.width) return []
      const spills = el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflowX === 'visible' && el.clientWidth > 0
      return spills || r.left < box.left - 1 || r.right > box.right + 1 ? [`${el.tagName.toLowerCase()}.${el.className}`] : []
    })
    for (const el of unseen) el.style.display = ''
    return found
  }, root)

describe('chat rows and the header', () => {
  test('odd names and summaries, times no date can hold and huge counters keep every row whole', async () => {
    const kinds = Object.keys(ODD)
    const chats: FixtureChat[] = kinds.map((k, i) => ({ id: 10 + i, name: ODD[k], summary: ODD[k], fresh: i }))
    const f = new OddChats(chats)
    // a far future and a far past the formatters throw on, and a counter wider than the summary
    f.rows.set(10, { lastUpdated: 1e20, freshMessageCounter: 2 ** 53 })
    f.rows.set(11, { lastUpdated: -1e16 })
    f.rows.set(12, { lastUpdated: 0, summaryText1: LONG })
    await withOdd(f, async s => {
      await s.page.locator('.chat-list-item[data-chat-id="17"] .name').waitFor()
      const rows = await s.page.locator('.chat-list-item').evaluateAll(items =>
        items.map(row => {
          const box = row.getBoundingClientRect()
          const out = [...row.querySelectorAll<HTMLElement>('*')].filter(el => {
            const r = el.getBoundingClientRect()
            return r.width > 0 && (r.left < box.left - 1 || r.right > box.right + 1 || r.top < box.top - 1 || r.bottom > box.bottom + 1)
          })
          return { id: (row as HTMLElement).dataset.chatId, height: Math.round(box.height), out: out.map(el => el.className), time: row.querySelector('.timestamp')?.textContent ?? null }
        }),
      )
      const height = rows[0].height
      expect(rows.filter(r => r.out.length > 0 || r.height !== height)).toEqual([])
      expect(rows.slice(0, 3).map(r => r.time)).toEqual(['', '', null])
      expect(await s.page.locator('.chat-list-item[data-chat-id="10"] .fresh-message-counter').textContent()).toBe(String(2 ** 53))
      // markup is text, and nothing of it loaded
      expect(await s.page.locator('.chat-list-item[data-chat-id="15"] .name').textContent()).toBe(MARKUP)
      expect(await s.page.locator('.chat-list img').count()).toBe(0)
      await s.shoot('main-odd-rows')

      // the letter of the avatar under 500 marks draws nothing over the row above: that row
      // looks the same when the marks are gone
      await s.page.mouse.move(0, 0)
      const above = await s.page.locator('.chat-list-item[data-chat-id="10"]').boundingBox()
      const shot = () => s.page.screenshot({ clip: above!, animations: 'disabled' })
      const before = await shot()
      f.chats.get(11)!.name = 'e'
      s.core.pushEvent(1, { kind: 'ChatlistItemChanged', chatId: 11 })
      await expect.poll(() => s.page.locator('.chat-list-item[data-chat-id="11"] .name').textContent()).toBe('e')
      expect((await shot()).equals(before)).toBe(true)

      // the header shows a name without its direction controls
      for (const id of [10, 13, 15, 16]) {
        await s.page.locator(`.chat-list-item[data-chat-id="${id}"]`).click()
        await expect.poll(() => s.page.locator('#chat-section-heading').evaluate(h => h.firstChild?.textContent)).toBe(ODD[kinds[id - 10]].replace(/[\u202a-\u202e\u2066-\u2069]/g, ''))
        expect({ id, out: await spilling(s.page, '.chat-navbar') }).toEqual({ id, out: [] })
      }
      await s.page.locator('.chat-list-item[data-chat-id="10"]').click()
      await s.page.getByTestId('empty-chat').waitFor()
      await s.shoot('main-odd-header')
    })
  })
})

describe('search', () => {
  test('a message hit of a stranger of a long name still says it comes from a contact request', async () => {
    const f = new ChatFixture([{ id: 10, name: 'Bob' }])
    f.searchHits.hello = [500]
    await withOdd(
      f,
      async s => {
        await s.page.locator('#chat-list-search').fill('hello')
        const label = s.page.locator('.message-search-result .author .label')
        await label.waitFor()
        const seen = await label.evaluate(l => {
          const r = l.getBoundingClientRect()
          const line = l.parentElement!.getBoundingClientRect()
          return r.width > 0 && r.left >= line.left && r.right <= line.right + 0.5
        })
        expect(seen).toBe(true)
        await s.shoot('main-odd-search-request')
      },
      s => {
        const results = s.core.handlers.get('message_ids_to_search_results')!
        s.core.handlers.set('message_ids_to_search_results', async (params, core) => {
          const found = (await results(params, core)) as Record<number, object>
          return Object.fromEntries(Object.entries(found).map(([id, r]) => [id, { ...r, chatType: 'Group', authorName: LONG, isChatContactRequest: true, message: 'hello there' }]))
        })
      },
    )
  })
})

describe('the header of such a chat', () => {
  test('a long name leaves the mark of disappearing messages in view', async () => {
    const f = new ChatFixture([{ id: 10, name: LONG }])
    await withOdd(
      f,
      async s => {
        await s.page.locator('.chat-list-item[data-chat-id="10"]').click()
        const mark = s.page.locator('#chat-section-heading .ephemeral-mark')
        await mark.waitFor()
        const seen = await mark.evaluate(m => {
          const r = m.getBoundingClientRect()
          const heading = m.closest('h2')!.getBoundingClientRect()
          return r.width > 0 && r.left >= heading.left && r.right <= heading.right + 0.5
        })
        expect(seen).toBe(true)
        await s.shoot('main-odd-header-timer')
      },
      s => s.core.handlers.set('get_full_chat_by_id', ([, id]) => ({ ...f.full(id), ephemeralTimer: 3600 })),
    )
  })
})

describe('questions about such a chat', () => {
  test('deleting a chat of a long name asks with all of the name inside the dialog', async () => {
    await withOdd(new ChatFixture([{ id: 10, name: LONG }]), async s => {
      await s.page.locator('.chat-list-item[data-chat-id="10"]').click({ button: 'right' })
      await s.page.getByRole('menuitem', { name: 'Delete Chat' }).click()
      const question = s.page.getByTestId('delete-chat-confirm')
      await question.waitFor()
      const drawn = await question.locator('p').evaluate(p => {
        const range = document.createRange()
        range.selectNodeContents(p)
        const text = range.getBoundingClientRect()
        const box = p.closest('.av-dialog-content')!.getBoundingClientRect()
        return text.left >= box.left - 1 && text.right <= box.right + 1
      })
      expect(drawn).toBe(true)
      expect(await question.locator('p').textContent()).toContain(LONG)
      await s.shoot('main-odd-delete-question')
      await question.getByRole('button', { name: 'Cancel' }).click()
    })
  })
})

describe('a sender of an overlong name', () => {
  const evil = { ...BOB, displayName: LONG, name: LONG, address: 'x'.repeat(300) + '@example.org', status: `${MARKUP} ${LONG}\nsee https://example.org/${'p'.repeat(500)}` }

  // above the input stand their name in a reply or on their card, or the name an app of theirs gave a file it put into the draft
  test.each([
    ['a reply to them', 'composer-quote', '.quote-author, .quote-text', { quote: 603 }, 'main-odd-reply'],
    ['a file their app put into the draft', 'composer-attachment', '.file-name', { file: '/x/av.db-blobs/a.bin', fileName: LONG + '.pdf', viewType: 'File' }, 'main-odd-draft-file'],
    ['their card in the draft', 'composer-vcard', '.vcard-name', { file: '/x/av.db-blobs/a.vcf', fileName: 'a.vcf', viewType: 'Vcard' }, 'main-odd-draft-card'],
  ])('%s keeps its texts clear of the close button', async (_n, section, texts, draft, shot) => {
    const f = new ChatFixture([{ id: 40, name: LONG }])
    await withOdd(
      f,
      async s => {
        await s.page.locator('.chat-list-item[data-chat-id="40"]').click()
        const shown = s.page.getByTestId(section)
        await shown.waitFor()
        const places = await shown.evaluate((q, selector) => {
          const close = q.querySelector('.close')!.getBoundingClientRect()
          return [...q.querySelectorAll(selector)].map(el => el.getBoundingClientRect().right <= close.left)
        }, texts)
        expect(places.length).toBeGreaterThan(0)
        expect(places.filter(p => !p)).toEqual([])
        expect(await spilling(s.page, `[data-testid="${section}"]`)).toEqual([])
        await s.shoot(shot)
      },
      s => {
        const stored = f.draftMessage.bind(f)
        f.drafts.set(40, { text: '', file: null, fileName: null, quote: null, viewType: null, ...draft })
        s.core.handlers.set('get_draft', ([, id]) => {
          const d = stored(id)
          if (d?.quote) return { ...d, quote: { ...d.quote, authorDisplayName: LONG, text: LONG } }
          return d?.viewType === 'Vcard' ? { ...d, vcardContact: { addr: evil.address, displayName: LONG, color: '#ef6c00', profileImage: null } } : d
        })
      },
    )
  })

  test('their profile wraps a status of long words and links, and a long address, inside the dialog', async () => {
    const f = new ChatFixture([{ id: 40, name: LONG, address: evil.address }])
    await withOdd(
      f,
      async s => {
        await s.page.locator('.chat-list-item[data-chat-id="40"]').click()
        await s.page.getByTestId('chat-heading-button').click()
        const dialog = s.page.getByTestId('view-profile-dialog')
        await dialog.getByTestId('profile-status').waitFor()
        expect(await spilling(s.page, '[data-testid="view-profile-dialog"]')).toEqual([])
        // the link is a link still, and no script
        expect(await dialog.locator('a').evaluateAll(as => as.map(a => (a as HTMLAnchorElement).protocol))).toEqual(['https:'])
        await s.shoot('main-odd-profile')
      },
      s => {
        s.core.handlers.set('get_contact', () => evil)
        s.core.handlers.set('get_contacts_by_ids', ([, ids]) => Object.fromEntries((ids as number[]).map(id => [id, id === 1 ? ME : evil])))
        s.core.handlers.set('get_similar_chat_ids', () => [])
        s.core.handlers.set('get_chat_id_by_contact_id', () => 40)
      },
    )
  })
})
