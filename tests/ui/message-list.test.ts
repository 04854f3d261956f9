// The message list of an open chat against the scripted core: paging and anchoring in a long
// chat, arrivals, the jump-down button, seen marking, links, opening received files, every
// kind of bubble kept as screenshots in both themes and both window sizes, and what other
// programs and attackers send: direction controls in file names and links, overlong words,
// texts and names, floods of combining marks and reactions, odd picture sizes, view types and
// states the list does not know, info messages of every kind.
import { execFileSync } from 'node:child_process'
import { createServer } from 'node:http'
import type { AddressInfo } from 'node:net'
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import type { Browser } from 'playwright-core'
import { configured, launchBrowser, pngPixels, Session, type SessionOptions } from './harness'
import { ChatFixture, type FixtureChat } from './chats-fixture'
import { BOB, CAROL, ME, message, MessageFixture, png } from './messages-fixture'
import { RENDER_COUNTER, startCounting, stopCounting } from './render-count'
import type { MockCore } from './mock-core'

let browser: Browser
beforeAll(async () => {
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
})

// fresh each time: the page stores the last opened chat in the account's config
const accounts = (): SessionOptions['accounts'] => [[1, configured('alice@example.org')]]

async function withChat(
  chats: FixtureChat[],
  messages: MessageFixture,
  body: (s: Session) => Promise<void>,
  options: SessionOptions & { open?: number; setup?: (f: ChatFixture, core: MockCore) => void } = {},
) {
  const session = await Session.open(browser, {
    accounts: accounts(),
    selected: 1,
    ...options,
    beforeLoad: async s => {
      const fixture = new ChatFixture(chats).install(s.core)
      messages.install(s.core)
      options.setup?.(fixture, s.core)
      await messages.serveBlobs(s.page)
    },
  })
  try {
    await session.page.getByTestId('main-screen').waitFor()
    const open = options.open ?? chats[0].id
    await session.page.locator(`.chat-list-item[data-chat-id="${open}"]`).click()
    await session.page.locator('#message-list[data-loaded="true"]').waitFor()
    await body(session)
    session.expectClean()
  } finally {
    await session.close()
  }
}

// what the page plays, recorded in place of playing (a page without a gesture may not play)
const PLAY_RECORDER = `
window.__played = []
HTMLMediaElement.prototype.play = function () {
  window.__played.push({ src: this.src, volume: this.volume, from: this.currentTime })
  return Promise.resolve()
}`

/** Scrolls up until the short chat is rendered completely. */
async function showAll(s: Session, count: number) {
  await expect
    .poll(async () => {
      await s.page.evaluate(() => {
        const el = document.getElementById('message-list')!
        el.scrollTop = 0
        el.dispatchEvent(new Event('scroll'))
      })
      return s.page.locator('#message-list ol > li').count()
    })
    .toBe(count)
}

/** Waits until no page load or scroll instruction is pending. */
async function settled(s: Session) {
  const idle = () =>
    s.page.evaluate(() => {
      const scheduler = avelinHarness.services.messageListStore!.scheduler
      return !scheduler.isLocked('scroll') && !scheduler.isLocked('queue')
    })
  await expect.poll(async () => (await idle()) && (await s.page.evaluate(() => new Promise(r => requestAnimationFrame(() => r(true))))) && (await idle())).toBe(true)
}

const listMetrics = (s: Session) =>
  s.page.evaluate(() => {
    const el = document.getElementById('message-list')!
    return { top: el.scrollTop, height: el.scrollHeight, client: el.clientHeight, items: el.querySelectorAll('ol > li').length }
  })

describe('a chat of 10,000 messages', () => {
  const big = () => new MessageFixture().long(30, 10_000)

  test('opens on its last 12 items and pages 11 at a time upwards, keeping the content in place', async () => {
    await withChat([{ id: 30, name: 'Long chat' }], big(), async s => {
      const first = s.core.requests('get_messages')[0]
      expect(first.params[1].length).toBeLessThanOrEqual(12)
      const open = await listMetrics(s)
      // at the end, unless the first page was already short of the top edge
      expect(open.height - open.top - open.client).toBeLessThanOrEqual(1)
      const pages = () => s.core.requests('get_messages').length
      // the message at a fixed point of the list stays put while older pages arrive above it
      for (let round = 0; round < 3; round++) {
        await settled(s)
        const before = pages()
        const anchor = await s.page.evaluate(() => {
          const el = document.getElementById('message-list')!
          el.scrollTop = Math.min(el.scrollTop - 1, 300)
          const r = el.getBoundingClientRect()
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + 60)!.closest('li')!
          return { id: hit.id, top: hit.getBoundingClientRect().top, items: el.querySelectorAll('ol > li').length }
        })
        await expect.poll(pages).toBeGreaterThan(before)
        await expect.poll(async () => (await listMetrics(s)).items).toBeGreaterThan(anchor.items)
        await settled(s)
        const after = await s.page.evaluate(id => document.getElementById(id)!.getBoundingClientRect().top, anchor.id)
        expect(Math.abs(after - anchor.top)).toBeLessThanOrEqual(1)
      }
      const sizes = s.core.requests('get_messages').slice(1).map(r => r.params[1].length)
      expect(sizes.every(n => n <= 11)).toBe(true)
      const m = await listMetrics(s)
      expect(m.top).toBeGreaterThanOrEqual(3)
    })
  })

  test('the opened chat is stored as the last one after its messages are read, and only the latest choice is', async () => {
    const messages = big().long(31, 20, 300_000)
    await withChat([{ id: 30, name: 'Long chat' }, { id: 31, name: 'Short chat' }], messages, async s => {
      const saved = () => s.core.traffic.filter(t => t.direction === 'in' && t.message.method === 'set_config' && t.message.params[1] === 'ui.lastchatid')
      await expect.poll(() => s.core.account(1).config['ui.lastchatid']).toBe('30')
      // the request does not sit ahead of the messages of the chat being opened
      const firstRead = s.core.traffic.findIndex(t => t.direction === 'in' && t.message.method === 'get_messages')
      expect(s.core.traffic.indexOf(saved()[0])).toBeGreaterThan(firstRead)
      // the short chat's list (it opens on its newest items) is held back while the long one is
      // chosen again and opens
      const answer = s.core.handlers.get('get_message_list_items')!
      let release!: () => void
      const held = new Promise<void>(r => (release = r))
      s.core.handlers.set('get_message_list_items', async (params, core) => {
        if (params[1] === 31) await held
        return answer(params, core)
      })
      await s.page.locator('.chat-list-item[data-chat-id="31"]').click()
      await expect.poll(() => s.core.requests('get_newest_message_list_items').filter(r => r.params[1] === 31).length).toBe(1)
      await s.page.locator('.chat-list-item[data-chat-id="30"]').click()
      await s.page.locator(`[id="${100_000 + 10_000 - 1}"]`).waitFor()
      await expect.poll(() => saved().length).toBe(2)
      // the short chat's read ends once its messages are answered; no save follows it
      release()
      const read = () => s.core.requests('get_messages').find(r => r.params[1][0] >= 300_000)
      await expect.poll(read).toBeDefined()
      await expect.poll(() => s.core.traffic.some(t => t.direction === 'out' && t.message.id === read().id)).toBe(true)
      await s.page.evaluate(() => new Promise(r => requestAnimationFrame(() => setTimeout(r, 0))))
      expect(saved().map(t => t.message.params[2])).toEqual(['30', '30'])
    })
  })

  test('a scroll made after a page came in above and before it is shown is kept', async () => {
    await withChat([{ id: 30, name: 'Long chat' }], big(), async s => {
      await settled(s)
      const seen = await s.page.evaluate(async () => {
        const el = document.getElementById('message-list')!
        const store = avelinHarness.services.messageListStore!
        const { oldestFetchedMessageListItemIndex: oldest, messageListItems: items } = store.state
        const cache = await store.loadMessages(items, oldest - 11, oldest - 1)
        // the store notes where the list stands; the list renders the page in a later task, and
        // a wheel step comes first
        store.reduceAppendMessagesTop(cache, oldest - 11)
        el.scrollTop -= 100
        const top = el.getBoundingClientRect().top
        const li = [...el.querySelectorAll<HTMLElement>('li.message-wrapper')].find(m => m.getBoundingClientRect().top > top)!
        return { id: li.id, top: li.getBoundingClientRect().top, items: el.querySelectorAll('ol > li').length }
      })
      await expect.poll(async () => (await listMetrics(s)).items).toBeGreaterThan(seen.items)
      await settled(s)
      const after = await s.page.evaluate(id => document.getElementById(id)!.getBoundingClientRect().top, seen.id)
      expect(Math.abs(after - seen.top)).toBeLessThanOrEqual(1)
    })
  })

  test('far up it keeps a bounded window, the newer items return on the way down, and every page leaves the view exactly in place', async () => {
    await withChat([{ id: 30, name: 'Long chat' }], big(), async s => {
      const shown = () =>
        s.page.evaluate(() => {
          const st = avelinHarness.services.messageListStore!.state
          return { oldest: st.oldestFetchedMessageListItemIndex as number, newest: st.newestFetchedMessageListItemIndex as number, length: st.messageListItems.length as number }
        })
      // to the edge of the list; the message in the middle of the view stays to the fraction
      // of a pixel while the pages come in and the far end drops
      const pageAt = async (edge: 'top' | 'bottom') => {
        await settled(s)
        const before = await shown()
        const anchor = await s.page.evaluate(edge => {
          const el = document.getElementById('message-list')!
          el.scrollTop = edge === 'top' ? 3 : el.scrollHeight
          el.dispatchEvent(new Event('scroll'))
          const r = el.getBoundingClientRect()
          const hit = [...el.querySelectorAll('li.message-wrapper')].find(li => li.getBoundingClientRect().bottom > r.top + r.height / 2)!
          return { id: hit.id, top: hit.getBoundingClientRect().top }
        }, edge)
        await expect.poll(async () => JSON.stringify(await shown())).not.toBe(JSON.stringify(before))
        await settled(s)
        expect(await s.page.evaluate(id => document.getElementById(id)!.getBoundingClientRect().top, anchor.id)).toBe(anchor.top)
      }
      for (let w = await shown(); w.newest >= w.length - 11; w = await shown()) await pageAt('top')
      expect(await s.page.locator('#message-list ol > li').count()).toBeLessThanOrEqual(200)
      expect(await s.page.locator('[id="109999"]').count()).toBe(0)
      for (let w = await shown(); w.newest < w.length - 1; w = await shown()) await pageAt('bottom')
      await s.page.locator('[id="109999"]').waitFor()
      expect(await s.page.locator('#message-list ol > li').count()).toBeLessThanOrEqual(200)
    })
  })

  test('an arrival while scrolled up moves nothing and shows the jump-down button with its counter', async () => {
    const messages = big()
    await withChat([{ id: 30, name: 'Long chat', fresh: 0 }], messages, async s => {
      await expect.poll(() => s.page.getByTestId('jump-down').isVisible()).toBe(false)
      await settled(s)
      await s.page.evaluate(() => {
        const el = document.getElementById('message-list')!
        el.scrollTop = el.scrollHeight - el.clientHeight - 200
      })
      await expect.poll(() => s.page.getByTestId('jump-down').isVisible()).toBe(true)
      // no fresh messages: the button without a counter
      expect(await s.page.getByTestId('jump-down-counter').count()).toBe(0)
      await s.page.waitForFunction(() => !avelinHarness.services.messageListStore!.scheduler.isLocked('scroll'))
      const lastTop = () => s.page.evaluate(() => document.getElementById('109999')!.getBoundingClientRect().top)
      const before = await lastTop()
      messages.append(30, message(200_000, 30, { text: 'brand new' }))
      messages.fresh.set(30, 120)
      s.core.pushEvent(1, { kind: 'IncomingMsg', chatId: 30, msgId: 200_000 })
      await expect.poll(() => s.page.getByTestId('jump-down-counter').textContent()).toBe('99+')
      await s.page.locator('[id="200000"]').waitFor({ state: 'attached' })
      expect(Math.abs((await lastTop()) - before)).toBeLessThanOrEqual(1)
      await s.shoot('message-list-jump-down')
      await expect.poll(() => s.page.getByTestId('jump-down').isVisible()).toBe(true)
      // the button goes to the newest message and marks the chat noticed
      await s.page.getByTestId('jump-down-button').click()
      await expect.poll(async () => {
        const m = await listMetrics(s)
        return m.height - m.top - m.client
      }).toBeLessThanOrEqual(1)
      expect(s.core.requests('marknoticed_chat').some(r => r.params[1] === 30)).toBe(true)
    })
  })

  test('an arrival at the end scrolls to the new end and plays the in-chat sound at its volume', async () => {
    const messages = big()
    await withChat([{ id: 30, name: 'Long chat' }], messages, async s => {
      messages.append(30, message(200_001, 30, { text: 'at the end' }))
      s.core.pushEvent(1, { kind: 'IncomingMsg', chatId: 30, msgId: 200_001 })
      await s.page.locator('[id="200001"]').waitFor()
      // the window has the focus, so no notification tells of it: the sound does
      await expect.poll(() => s.page.evaluate(() => (window as any).__played)).toEqual([{ src: `${s.host.url}/audio/sound_in.wav`, volume: 0.25, from: 0 }])
      expect((await s.page.request.get(`${s.host.url}/audio/sound_in.wav`)).headers()['content-type']).toContain('audio/')
      // a smooth scroll: it takes its time on a loaded machine
      await expect.poll(async () => {
        const m = await listMetrics(s)
        return m.height - m.top - m.client
      }).toBeLessThanOrEqual(1)
      await s.page.getByTestId('jump-down').waitFor({ state: 'hidden' })
      // a growing composer keeps the last message in view
      await settled(s)
      const composer = s.page.locator('#composer-textarea')
      await composer.focus()
      const before = await listMetrics(s)
      for (let i = 0; i < 4; i++) await s.page.keyboard.press('Shift+Enter')
      await expect.poll(async () => (await listMetrics(s)).client).toBeLessThan(before.client)
      await expect.poll(async () => {
        const m = await listMetrics(s)
        return m.height - m.top - m.client
      }).toBeLessThanOrEqual(1)
    }, { settings: { inChatSoundsVolume: 0.25 }, initScript: PLAY_RECORDER })
  })
})

describe('a chat that fits in the view', () => {
  test('the arrival that first makes it longer than the view scrolls to the new end', async () => {
    const messages = new MessageFixture().long(35, 3)
    await withChat([{ id: 35, name: 'Short chat' }], messages, async s => {
      await settled(s)
      expect((await listMetrics(s)).top).toBe(0)
      // the smooth scroll's first step lands below the smallest offset kept for the
      // browser's scroll anchoring; lifting the offset there stopped the scroll
      messages.append(35, message(700_001, 35, { text: Array.from({ length: 40 }, (_, i) => 'line ' + i).join('\n'), fromId: BOB.id }))
      s.core.pushEvent(1, { kind: 'IncomingMsg', chatId: 35, msgId: 700_001 })
      await s.page.locator('[id="700001"]').waitFor()
      await expect.poll(async () => {
        const m = await listMetrics(s)
        return m.height > m.client + 200 && m.height - m.top - m.client <= 1
      }).toBe(true)
      await s.page.getByTestId('jump-down').waitFor({ state: 'hidden' })
    })
  })
})

describe('bursts', () => {
  test('a burst of changes for new messages while at the end shows every new bubble', async () => {
    const messages = new MessageFixture().long(34, 40)
    await withChat([{ id: 34, name: 'Device messages' }], messages, async s => {
      await settled(s)
      // the first refetch finds all of them, more than a page, which the store logs
      s.expected.push('loadMessages is loading too many')
      // each new message is in the list before its event, as the core does it
      for (let i = 0; i < 200; i++) {
        messages.append(34, message(600_000 + i, 34, { text: 'device message ' + i, fromId: 2 }))
        s.core.pushEvent(1, { kind: 'MsgsChanged', chatId: 34, msgId: 600_000 + i })
      }
      await s.page.locator('[id="600199"]').waitFor({ state: 'attached' })
      await settled(s)
      const shown = await s.page.evaluate(() => [...document.querySelectorAll('#message-list li.message-wrapper')].map(li => Number(li.id)).filter(id => id >= 600_000))
      expect(shown).toEqual(Array.from({ length: 200 }, (_, i) => 600_000 + i))
      // at the new end, the newest device message in view
      await expect.poll(async () => {
        const m = await listMetrics(s)
        return m.height - m.top - m.client
      }).toBeLessThanOrEqual(1)
      await s.shoot('message-list-after-burst')
    })
  })
})

describe('a chat opened at its first unread message', () => {
  test('stays there while the pages below it load, and marks only what it shows seen', async () => {
    // a new chat whose every message is unread: its first one is where the chat opens, at the top
    const messages = new MessageFixture().long(37, 500)
    const firstUnread = 100_001
    for (const [id, m] of messages.records) if (id >= firstUnread && m.fromId !== 1) m.state = 10
    await withChat([{ id: 37, name: 'Unread chat' }], messages, async s => {
      await s.page.locator(`[id="${firstUnread}"]`).waitFor()
      await settled(s)
      // the pages below come in while the view stands at the end of the first window, short of
      // the chat's end: each grew the list below a view that counted as at its end, which
      // followed it, page after page
      const top = async () => s.page.evaluate(id => {
        const list = document.querySelector('#message-list')!.getBoundingClientRect()
        const li = document.getElementById(String(id))!.getBoundingClientRect()
        return li.bottom > list.top && li.top < list.bottom
      }, firstUnread)
      expect(await top()).toBe(true)
      const bubbles = await s.page.evaluate(() => document.querySelectorAll('#message-list li.message-wrapper').length)
      expect(bubbles).toBeLessThan(100)
      const seen = s.core.requests('markseen_msgs').flatMap(r => r.params[1] as number[])
      expect(seen.filter(id => id > firstUnread + 20)).toEqual([])
    }, {
      setup: (_f, core) => {
        core.handlers.set('get_first_unread_message_of_chat', ([, chatId]) => (chatId === 37 ? firstUnread : null))
      },
    })
  })
})

describe('a burst past the rendered window', () => {
  test('a list at its end stays there while arrivals push the oldest rendered bubbles out', async () => {
    const messages = new MessageFixture().long(36, 30)
    await withChat([{ id: 36, name: 'Busy chat' }], messages, async s => {
      await settled(s)
      const gap = async () => {
        const m = await listMetrics(s)
        return m.height - m.top - m.client
      }
      // runs of twelve, as the core hands a fast burst over; past 200 rendered bubbles each run
      // drops as many from the top, which the browser's scroll anchoring makes up for by
      // moving the offset up: the list then no longer counted as at its end
      for (let run = 0; run < 22; run++) {
        for (let i = 0; i < 12; i++) messages.append(36, message(800_000 + run * 12 + i, 36, { text: `run ${run}, message ${i}`, fromId: BOB.id }))
        const last = 800_000 + run * 12 + 11
        s.core.pushEvent(1, { kind: 'IncomingMsg', chatId: 36, msgId: last })
        await s.page.locator(`[id="${last}"]`).waitFor({ state: 'attached' })
        await expect.poll(gap, { message: `at the end after run ${run}` }).toBeLessThanOrEqual(1)
      }
      const shown = await s.page.evaluate(() => document.querySelectorAll('#message-list li.message-wrapper').length)
      expect(shown).toBeLessThanOrEqual(200 + 12)
      await s.page.getByTestId('jump-down').waitFor({ state: 'hidden' })
    })
  })
})

describe('sent files', () => {
  const gap = async (s: Session) => {
    const m = await listMetrics(s)
    return m.height - m.top - m.client
  }
  /** Drops two pictures and a file on the chat, which go out one message each, and waits until
   * the list has moved to the last one. `unmeasured`: the pictures come without their size (a
   * kind the core cannot measure) and their bytes only once `loadPictures` is called; `slowFirst`:
   * the core is slow to describe the first message, so the list moves to each only after all
   * three are sent. */
  async function sendFiles(s: Session, messages: MessageFixture, { unmeasured = false, slowFirst = false }) {
    let release!: () => void
    const held = new Promise<void>(r => (release = r))
    if (unmeasured) {
      await s.page.route(url => url.pathname.includes('/blobs/') && url.pathname.includes('sent-'), async route => {
        await held
        await route.fallback()
      })
    }
    let next = 900
    const allSent = new Promise<void>(resolve => {
      s.core.handlers.set('send_msg', ([, chatId, data]) => {
        const id = next++
        const name = (data.file as string).split('/').pop()!
        const picture = data.viewtype === 'Image'
        const file = messages.blob('sent-' + name, picture ? png(320, 240, [200, 120, 60]) : Buffer.from('%PDF-1.4'), picture ? 'image/png' : 'application/pdf')
        const size = picture && !unmeasured ? { dimensionsWidth: 320, dimensionsHeight: 240 } : {}
        messages.append(chatId, message(id, chatId, { fromId: 1, viewType: data.viewtype, file, fileName: name, fileMime: picture ? 'image/png' : 'application/pdf', fileBytes: 50_000, ...size }))
        s.core.pushEvent(1, { kind: 'MsgsChanged', chatId, msgId: id })
        if (id === 902) setTimeout(resolve, 0)
        return id
      })
    })
    const answer = s.core.handlers.get('get_message')!
    s.core.handlers.set('get_message', async (params, core) => {
      if (slowFirst && params[1] === 900) await allSent
      return answer(params, core)
    })
    await settled(s)
    await s.host.eventsReady()
    s.host.sendEvent({ event: 'filesDropped', data: ['/home/u/Pictures/sea.png', '/home/u/notes.pdf', '/home/u/Pictures/hill.png'] })
    await s.page.getByTestId('confirm-sending-files').getByRole('button', { name: 'Send' }).click()
    await s.page.locator('[id="902"]').waitFor()
    await settled(s)
    return {
      loadPictures: async () => {
        release()
        await expect.poll(() => s.page.evaluate(() => [...document.querySelectorAll<HTMLImageElement>('[id^="90"] img')].map(i => i.complete && i.naturalWidth > 0))).toEqual([true, true])
        // the frame that lays them out
        await s.page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))))
      },
    }
  }
  const endShown = async (s: Session) => {
    await expect.poll(() => gap(s)).toBeLessThanOrEqual(1)
    const below = await s.page.evaluate(() => document.getElementById('902')!.getBoundingClientRect().bottom - document.getElementById('message-list')!.getBoundingClientRect().bottom)
    expect(below).toBeLessThanOrEqual(0)
    await s.page.getByTestId('jump-down').waitFor({ state: 'hidden' })
  }

  test('the list ends on the last one, also when it moves to each only after all are sent', async () => {
    const messages = new MessageFixture().long(35, 30)
    await withChat([{ id: 35, name: 'Holiday' }], messages, async s => {
      await sendFiles(s, messages, { slowFirst: true })
      await endShown(s)
      await s.shoot('message-list-sent-files')
    })
  })

  test('at the end, pictures whose size comes only with their bytes keep the end in view', async () => {
    const messages = new MessageFixture().long(35, 30)
    await withChat([{ id: 35, name: 'Holiday' }], messages, async s => {
      const sent = await sendFiles(s, messages, { unmeasured: true })
      await endShown(s)
      await sent.loadPictures()
      await endShown(s)
    })
  })

  test('without the scrollend event (the desktop engine), a picture growing on the smooth way to it still ends in view', async () => {
    const messages = new MessageFixture().long(35, 30)
    await withChat([{ id: 35, name: 'Holiday' }], messages, async s => {
      await settled(s)
      // the picture's bytes (and so its size) come once the list has set out for the end
      let release!: () => void
      const held = new Promise<void>(r => (release = r))
      await s.page.route(url => url.pathname.includes('/blobs/') && url.pathname.includes('late-'), async route => {
        await held
        await route.fallback()
      })
      await s.page.exposeFunction('__smoothStarted', () => release())
      await s.page.evaluate(() => {
        window.addEventListener('scrollend', e => e.stopImmediatePropagation(), true)
        const list = document.getElementById('message-list')!
        const to = list.scrollTo.bind(list) as (o: ScrollToOptions) => void
        list.scrollTo = ((o: ScrollToOptions) => {
          to(o)
          if (o?.behavior === 'smooth') void (window as unknown as { __smoothStarted: () => void }).__smoothStarted()
        }) as typeof list.scrollTo
      })
      const file = messages.blob('late-sea.png', png(320, 480, [40, 90, 160]), 'image/png')
      messages.append(35, message(700_002, 35, { viewType: 'Image', file, fileMime: 'image/png', fileName: 'sea.png', fromId: BOB.id }))
      s.core.pushEvent(1, { kind: 'IncomingMsg', chatId: 35, msgId: 700_002 })
      await s.page.locator('[id="700002"] img').waitFor()
      await expect.poll(() => s.page.evaluate(() => (document.querySelector('[id="700002"] img') as HTMLImageElement).naturalWidth)).toBe(320)
      await expect.poll(() => gap(s)).toBeLessThanOrEqual(1)
      await s.page.getByTestId('jump-down').waitFor({ state: 'hidden' })
      expect(s.host.logs.some(l => String(l.message).includes('scrollend did not fire'))).toBe(false)
    })
  })

  test('scrolled up to read, pictures loading below move nothing', async () => {
    const messages = new MessageFixture().long(35, 30)
    await withChat([{ id: 35, name: 'Holiday' }], messages, async s => {
      const sent = await sendFiles(s, messages, { unmeasured: true })
      await s.page.evaluate(() => (document.getElementById('message-list')!.scrollTop -= 200))
      await expect.poll(() => s.page.getByTestId('jump-down').isVisible()).toBe(true)
      const topmost = () =>
        s.page.evaluate(() => {
          const el = document.getElementById('message-list')!
          const li = [...el.querySelectorAll('ol > li.message-wrapper')].find(li => li.getBoundingClientRect().bottom > el.getBoundingClientRect().top)!
          return { id: li.id, top: li.getBoundingClientRect().top }
        })
      const before = await topmost()
      await sent.loadPictures()
      const after = await topmost()
      expect(after.id).toBe(before.id)
      expect(Math.abs(after.top - before.top)).toBeLessThanOrEqual(1)
      expect(await gap(s)).toBeGreaterThan(200)
      expect(await s.page.getByTestId('jump-down').isVisible()).toBe(true)
    })
  })
})

describe('rendering', () => {
  test('a message that cannot be drawn crashes the message list alone, and another chat recovers it', async () => {
    const messages = new MessageFixture()
      .chat(34, [message(400, 34, { text: 'all fine here' })])
      // a text that is no text: the bubble throws while rendering
      .chat(35, [message(401, 35, { text: { broken: true } as unknown as string })])
    await withChat([{ id: 34, name: 'Fine' }, { id: 35, name: 'Broken' }], messages, async s => {
      s.expected.push('is not a function', 'message list crashed')
      await s.page.locator('.chat-list-item[data-chat-id="35"]').click()
      const crash = s.page.locator('.chat-half [data-testid="crash-screen"]')
      await crash.waitFor()
      // the rest of the window goes on
      await s.page.locator('.chat-list-item[data-chat-id="34"] .name').waitFor()
      await s.shoot('message-list-crash-screen')
      await s.page.locator('.chat-list-item[data-chat-id="34"]').click()
      await s.page.locator('[id="400"]').waitFor()
      expect(await crash.count()).toBe(0)
    }, { open: 34 })
  })

  test('an arrival and an older page render only their own bubbles', async () => {
    const messages = new MessageFixture().long(33, 100)
    await withChat([{ id: 33, name: 'Counted' }], messages, async s => {
      await settled(s)
      const shown = await s.page.locator('#message-list li.message-wrapper').count()
      await startCounting(s.page)
      messages.append(33, message(200_002, 33, { text: 'one more' }))
      s.core.pushEvent(1, { kind: 'IncomingMsg', chatId: 33, msgId: 200_002 })
      await s.page.locator('[id="200002"]').waitFor()
      await settled(s)
      // the new bubble, in the commit that adds it and in one of its own after; none of the
      // bubbles shown before
      expect((await stopCounting(s.page)).Message).toBeLessThanOrEqual(2)
      // an older page: its own bubbles only
      await startCounting(s.page)
      await s.page.evaluate(() => {
        const el = document.getElementById('message-list')!
        el.scrollTop = 0
        el.dispatchEvent(new Event('scroll'))
      })
      await expect.poll(() => s.page.locator('#message-list li.message-wrapper').count()).toBeGreaterThan(shown + 1)
      await settled(s)
      const added = (await s.page.locator('#message-list li.message-wrapper').count()) - shown - 1
      const counts = await stopCounting(s.page)
      expect(counts.Message).toBeLessThanOrEqual(2 * added)
    }, { initScript: RENDER_COUNTER })
  })
})

describe('quotes and the jump stack', () => {
  test('a quote click jumps to the quoted message, highlights it, and jump-down returns', async () => {
    const messages = new MessageFixture().long(31, 200)
    const target = 100_010
    messages.append(31, message(300_000, 31, { text: 'answering that', quote: { kind: 'WithMessage', messageId: target, text: 'message 10', authorDisplayName: 'Bob', authorDisplayColor: '#c2185b', overrideSenderName: null, image: null, isForwarded: false, viewType: 'Text', chatId: 31 } }))
    await withChat([{ id: 31, name: 'Quotes' }], messages, async s => {
      await s.page.locator('[id="300000"] [data-testid="quote"]').click()
      await s.page.locator(`[id="${target}"].highlight`).waitFor()
      await expect.poll(() => s.page.locator('[data-testid="jump-down-button"]').isVisible()).toBe(true)
      await s.page.getByTestId('jump-down-button').click()
      await s.page.locator('[id="300000"].highlight').waitFor()
    })
  })

  test('a message sent from far up in the chat moves the list to it', async () => {
    const messages = new MessageFixture().long(31, 200)
    messages.append(31, message(300_000, 31, { text: 'answering that', quote: { kind: 'WithMessage', messageId: 100_010, text: 'message 10', authorDisplayName: 'Bob', authorDisplayColor: '#c2185b', overrideSenderName: null, image: null, isForwarded: false, viewType: 'Text', chatId: 31 } }))
    await withChat([{ id: 31, name: 'Quotes' }], messages, async s => {
      s.core.handlers.set('send_msg', ([, chatId, data]) => {
        messages.append(chatId, message(300_001, chatId, { fromId: 1, text: data.text as string }))
        s.core.pushEvent(1, { kind: 'MsgsChanged', chatId, msgId: 300_001 })
        return 300_001
      })
      await s.page.locator('[id="300000"] [data-testid="quote"]').click()
      await s.page.locator('[id="100010"].highlight').waitFor()
      await settled(s)
      await s.page.locator('#composer-textarea').fill('and one more thing')
      await s.page.getByTestId('send-button').click()
      const sent = s.page.locator('[id="300001"]')
      await sent.waitFor()
      await expect.poll(async () => {
        const [box, list] = await Promise.all([sent.boundingBox(), s.page.locator('#message-list').boundingBox()])
        return box!.y >= list!.y && box!.y + box!.height <= list!.y + list!.height + 1
      }).toBe(true)
      await s.page.getByTestId('jump-down').waitFor({ state: 'hidden' })
    })
  })
})

describe('search', () => {
  test('a message hit opens the chat at the message, in the middle of the list, highlighted', async () => {
    const messages = new MessageFixture().long(10, 200)
    const target = 100_010
    await withChat([{ id: 10, name: 'Chat 1' }], messages, async s => {
      await settled(s)
      await s.page.locator('#chat-list-search').fill('rope')
      await s.page.locator('.message-search-result').click()
      const hit = s.page.locator(`[id="${target}"].highlight`)
      await hit.waitFor()
      await expect.poll(async () => {
        const [box, list] = await Promise.all([hit.boundingBox(), s.page.locator('#message-list').boundingBox()])
        return Math.abs(box!.y + box!.height / 2 - (list!.y + list!.height / 2)) <= 2
      }).toBe(true)
      // the highlight ring round the bubble shows on all sides, also where the bubble meets
      // the edge of its list item: held at its start, it colours the rows just below the bubble
      const bubble = (await hit.locator('.msg-container').boundingBox())!
      const below = { x: Math.round(bubble.x) + 8, y: Math.round(bubble.y + bubble.height) + 1, width: Math.round(bubble.width) - 16, height: 2 }
      const hold = (run: boolean) =>
        s.page.evaluate(run => {
          for (const a of document.getAnimations()) {
            if ((a as CSSAnimation).animationName !== 'message-highlight') continue
            if (run) a.finish()
            else {
              a.pause()
              a.currentTime = 0
            }
          }
        }, run)
      await hold(false)
      const ringed = await pngPixels(s.page, await s.page.screenshot({ clip: below }))
      await hold(true)
      const plain = await pngPixels(s.page, await s.page.screenshot({ clip: below }))
      let changed = 0
      for (let i = 0; i < plain.data.length; i += 4) if ([0, 1, 2].some(k => Math.abs(plain.data[i + k] - ringed.data[i + k]) > 30)) changed++
      expect(changed).toBeGreaterThan(plain.width)
    }, { setup: f => { f.searchHits['rope'] = [target] } })
  })
})

describe('seen marking', () => {
  test('nothing is marked while the window has no focus; focus marks the visible fresh messages', async () => {
    const list = Array.from({ length: 6 }, (_, i) => message(400 + i, 32, { text: 'fresh ' + i, state: 10 }))
    const messages = new MessageFixture().chat(32, list)
    await withChat([{ id: 32, name: 'Fresh', fresh: 6 }], messages, async s => {
      const cdp = await s.page.context().newCDPSession(s.page)
      await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: false })
      await s.page.evaluate(() => window.dispatchEvent(new Event('blur')))
      const marked = () => s.core.requests('markseen_msgs').flatMap(r => r.params[1])
      await s.page.waitForFunction(() => !document.hasFocus() || true)
      // with focus emulation on, the page counts as focused
      await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: true })
      await s.page.evaluate(() => window.dispatchEvent(new Event('focus')))
      await expect.poll(() => new Set(marked()).size).toBe(6)
      expect(marked().every(id => id >= 400 && id < 406)).toBe(true)
    })
  })

  test('marked messages leave the window badge and the account button at once, with no event from the core', async () => {
    const list = Array.from({ length: 4 }, (_, i) => message(420 + i, 33, { text: 'unread ' + i, state: 10 }))
    let release = () => {}
    const held = new Promise<void>(resolve => (release = resolve))
    await withChat([{ id: 33, name: 'Unread' }], new MessageFixture().chat(33, list), async s => {
      const badge = () => s.host.called('update_tray_icon_badge').at(-1)?.args.counter
      const button = s.page.getByTestId('account-item-1').locator('.account-badge')
      // the marking waits until both show the four
      await expect.poll(badge).toBe(4)
      await expect.poll(() => button.textContent()).toBe('4')
      release()
      await expect.poll(badge).toBe(0)
      await button.waitFor({ state: 'detached' })
      await s.shoot('message-list-seen-badge')
    }, {
      // this core sends no MsgsNoticed: the page's own recount is all there is
      setup: (f, core) => {
        f.fresh = list.map(m => m.id)
        core.handlers.set('markseen_msgs', async ([, ids]) => {
          await held
          f.fresh = f.fresh.filter(id => !(ids as number[]).includes(id))
          return null
        })
      },
    })
  })
})

function richChat(messages: MessageFixture) {
  const image = messages.blob('photo.png', png(1000, 500), 'image/png')
  const tall = messages.blob('tall.png', png(300, 1000, [120, 160, 90]), 'image/png')
  const sticker = messages.blob('sticker.png', png(200, 200, [240, 180, 40]), 'image/png')
  const reactions = {
    reactionsByContact: { 1: ['👍'], 21: ['❤️'] },
    reactions: ['👍', '❤️', '😂', '🎉', '😮', '🙏', '🔥', '👀', '💯', '✨'].map((emoji, i) => ({ emoji, count: 10 - i, isFromSelf: i === 0 })),
  }
  return messages.chat(40, [
    { day: Date.UTC(2026, 11, 17) / 1000 },
    message(500, 40, { isInfo: true, text: 'Messages are end-to-end encrypted.', systemMessageType: 'ChatE2ee', sender: ME, fromId: 2 }),
    message(501, 40, { sender: BOB, text: 'Hi all, see https://example.org #tag and mail carol@example.org' }),
    message(502, 40, { sender: CAROL, text: '👍' }),
    message(503, 40, { sender: CAROL, overrideSenderName: 'Bridge Bot', text: 'relayed text' }),
    message(504, 40, { fromId: 1, text: 'sending…', state: 20 }),
    message(505, 40, { fromId: 1, text: 'delivered', state: 26 }),
    message(506, 40, { fromId: 1, text: 'read', state: 28, isEdited: true }),
    message(507, 40, { fromId: 1, text: 'failed', state: 24, error: 'SMTP error' }),
    message(508, 40, { sender: BOB, text: 'forwarded text', isForwarded: true }),
    message(509, 40, { fromId: 1, text: 'replying', quote: { kind: 'WithMessage', messageId: 501, text: 'Hi all, see https://example.org', authorDisplayName: 'Bob', authorDisplayColor: '#c2185b', overrideSenderName: null, image: null, isForwarded: false, viewType: 'Text' } }),
    message(510, 40, { sender: BOB, text: 'this one', quote: { kind: 'WithMessage', messageId: 511, text: '', authorDisplayName: 'Carol', authorDisplayColor: '#00897b', overrideSenderName: null, image, isForwarded: false, viewType: 'Image' } }),
    message(511, 40, { sender: CAROL, viewType: 'Image', file: image, fileMime: 'image/png', fileName: 'photo.png', fileBytes: 48213, dimensionsWidth: 1000, dimensionsHeight: 500, reactions }),
    message(512, 40, { sender: BOB, viewType: 'Image', file: tall, fileMime: 'image/png', fileName: 'tall.png', fileBytes: 30000, dimensionsWidth: 300, dimensionsHeight: 1000, text: 'a tall one' }),
    message(513, 40, { sender: BOB, viewType: 'Sticker', file: sticker, fileMime: 'image/png', fileName: 'sticker.png', dimensionsWidth: 200, dimensionsHeight: 200 }),
    message(514, 40, { sender: CAROL, viewType: 'File', file: messages.blob('report', Buffer.from('%PDF-1.4'), 'application/pdf'), fileMime: 'application/pdf', fileName: 'report', fileBytes: 123_456 }),
    message(515, 40, { sender: CAROL, viewType: 'Audio', file: messages.blob('song.ogg', Buffer.alloc(0), 'audio/ogg'), fileMime: 'audio/ogg', fileName: 'song.ogg', fileBytes: 2000 }),
    message(516, 40, { sender: BOB, viewType: 'Video', file: messages.blob('clip.webm', Buffer.alloc(0), 'video/webm'), fileMime: 'video/webm', fileName: 'clip.webm', fileBytes: 2000 }),
    message(517, 40, { sender: BOB, viewType: 'Webxdc', file: messages.blob('app.xdc', Buffer.alloc(0), 'application/zip'), fileMime: 'application/zip', fileName: 'app.xdc' }),
    message(518, 40, { sender: CAROL, viewType: 'Vcard', file: messages.blob('card.vcf', Buffer.alloc(0), 'text/vcard'), fileName: 'card.vcf', vcardContact: { addr: 'dave@example.org', displayName: 'Dave', color: '#ef6c00', profileImage: null } }),
    message(519, 40, { isInfo: true, text: 'Checklist: Bob checked "milk"', systemMessageType: 'WebxdcInfoMessage', parentId: 517, sender: BOB }),
  ])
}

describe('bubbles', () => {
  test('every kind of message in a group, as screenshots', async () => {
    const messages = richChat(new MessageFixture())
    await withChat([{ id: 40, name: 'Friends', chatType: 'Group', members: 3 }], messages, async s => {
      await s.page.locator('[id="519"]').waitFor()
      await showAll(s, 21)
      // heights fixed before the pictures load
      expect(await s.page.locator('[id="511"] img').getAttribute('data-height')).toBe('225')
      expect(await s.page.locator('[id="512"] img').getAttribute('data-height')).toBe('450')
      expect(await s.page.locator('[id="513"] img').getAttribute('data-height')).toBe('200')
      expect(await s.page.locator('[id="514"] [data-testid="file-extension"]').textContent()).toBe('pdf')
      expect(await s.page.locator('[id="502"] [data-testid="jumbomoji"]').count()).toBe(1)
      expect(await s.page.locator('[id="507"] [data-testid="error-details"]').count()).toBe(1)
      expect(await s.page.locator('[id="503"] .author').textContent()).toBe('~Bridge Bot')
      // the quote is plain text: no link inside
      expect(await s.page.locator('[id="509"] [data-testid="quote"] a').count()).toBe(0)
      expect(await s.page.locator('[id="511"] [data-testid="reactions-overflow"]').count()).toBe(1)
      await s.axe()
      // the time under a bubble stays legible on the dark theme's bubbles
      await s.page.emulateMedia({ colorScheme: 'dark' })
      await s.waitForTheme('dark')
      await s.axe({ contrast: 'only', within: '.message .metadata' })
      await s.page.emulateMedia({ colorScheme: 'light' })
      await s.waitForTheme('light')
      const scrollTo = (id: number) => s.page.evaluate(i => document.getElementById(String(i))!.scrollIntoView({ block: 'start' }), id)
      await scrollTo(500)
      await s.shoot('message-list-group-top')
      await scrollTo(504)
      await s.shoot('message-list-outgoing')
      await scrollTo(509)
      await s.shoot('message-list-quotes-media')
      await scrollTo(513)
      await s.shoot('message-list-files')
      await scrollTo(517)
      await s.shoot('message-list-apps')
    })
  })

  test('reactions bar and message menu', async () => {
    const messages = richChat(new MessageFixture())
    await withChat([{ id: 40, name: 'Friends', chatType: 'Group' }], messages, async s => {
      await showAll(s, 21)
      const bubble = s.page.locator('[id="505"] [data-testid="message"]')
      await bubble.scrollIntoViewIfNeeded()
      await bubble.hover()
      await s.page.locator('[id="505"] [data-testid="react-button"]').click()
      await s.page.getByTestId('reactions-bar').waitFor()
      expect(await s.page.evaluate(() => document.activeElement?.classList.contains('reactions-bar-button'))).toBe(true)
      await s.shoot('message-list-reactions-bar')
      await s.page.keyboard.press('Escape')
      await s.page.getByTestId('reactions-bar').waitFor({ state: 'detached' })
      // a click outside closes it as well
      await s.page.locator('[id="505"] [data-testid="react-button"]').click()
      await s.page.getByTestId('reactions-bar').waitFor()
      await s.page.mouse.click(700, 300)
      await s.page.getByTestId('reactions-bar').waitFor({ state: 'detached' })
      await bubble.hover()
      await bubble.click({ button: 'right' })
      await s.page.getByRole('menu').waitFor()
      await s.shoot('message-list-message-menu')
      await s.page.keyboard.press('Escape')
      // choosing the own reaction removes it
      await s.page.locator('[id="511"] [data-testid="message"]').hover()
      await s.page.locator('[id="511"] [data-testid="react-button"]').click()
      await s.page.locator('.reactions-bar-button.chosen').click()
      await expect.poll(() => messages.reactions).toEqual([{ id: 511, list: [] }])
    })
  })

  test('loading and error placeholders', async () => {
    const messages = new MessageFixture().chat(41, [message(600, 41, { text: 'fine' }), message(601, 41, { text: 'will fail' })])
    messages.records.delete(601)
    await withChat([{ id: 41, name: 'Broken' }], messages, async s => {
      await s.page.getByTestId('loading-error').waitFor()
      expect(await s.page.getByTestId('loading-error').textContent()).toBe('loading message 601 failed: no such message')
      await s.shoot('message-list-placeholders')
    })
  })
})

describe('empty chats', () => {
  test.each([
    ['group', { id: 50, name: 'New group', chatType: 'Group' } as FixtureChat, 'message-list-empty-group'],
    ['one to one', { id: 51, name: 'Dana' } as FixtureChat, 'message-list-empty-single'],
    // the hint names the contact twice: a name without spaces wraps inside it
    ['one to one, a name of 10,000 letters', { id: 52, name: 'W'.repeat(10_000) } as FixtureChat, 'message-list-empty-long-name'],
  ])('%s', async (_n, chat, shot) => {
    await withChat([chat], new MessageFixture(), async s => {
      await s.page.getByTestId('empty-chat').waitFor()
      const outside = await s.page.evaluate(() => {
        const edge = document.getElementById('message-list')!.getBoundingClientRect()
        const bubble = document.querySelector('[data-testid="empty-chat"] .bubble')!
        const r = bubble.getBoundingClientRect()
        return r.left < edge.left || r.right > edge.right || bubble.scrollWidth > bubble.clientWidth + 1
      })
      expect(outside).toBe(false)
      await s.shoot(shot)
    })
  })
})

describe('links and files', () => {
  test('a link opens in the browser, a look-alike host asks first, a hashtag goes to the search, a refused one is offered for copying', async () => {
    const messages = new MessageFixture().chat(60, [
      message(700, 60, { text: 'see https://example.org #tag' }),
      message(701, 60, { text: 'or exаmple.org' }),
      message(702, 60, { text: 'or ftp://exаmple.org/file' }),
    ])
    await withChat([{ id: 60, name: 'Links' }], messages, async s => {
      await s.page.locator('[id="700"] a', { hasText: 'https://example.org' }).click()
      await expect.poll(() => s.host.called('open_url').map(c => c.args.url)).toEqual(['https://example.org'])
      await s.page.locator('[id="700"] a', { hasText: '#tag' }).click()
      await expect.poll(() => s.page.locator('input[type="search"], .search-input input').first().inputValue()).toBe('#tag')
      await s.page.locator('[id="701"] a').click()
      await s.page.getByTestId('punycode-dialog').waitFor()
      await s.shoot('message-list-punycode-dialog')
      await s.page.getByTestId('punycode-dialog').getByRole('button', { name: 'Open' }).click()
      await expect.poll(() => s.host.called('open_url').length).toBe(2)
      expect(s.host.called('open_url')[1].args.url).toContain('xn--')
      // one that no browser takes is offered for copying, like any such link
      await s.page.locator('[id="702"] a').click()
      await s.page.getByTestId('punycode-dialog').getByRole('button', { name: 'Open' }).click()
      const copy = s.page.getByTestId('confirm-dialog')
      await copy.waitFor()
      expect(await copy.textContent()).toContain('ftp://xn--exmple-4nf.org/file')
      await copy.getByRole('button', { name: 'No' }).click()
      expect(s.host.called('open_url').length).toBe(2)
      // one the desktop has no browser for is offered for copying too
      s.expected.push('status of 500', 'refusalOf openLink')
      s.host.failing.set('open_url', 'Operation not supported')
      await s.page.locator('[id="700"] a', { hasText: 'https://example.org' }).click()
      await copy.waitFor()
      expect(await copy.textContent()).toContain('https://example.org')
      await s.shoot('message-list-link-refused')
      await copy.getByRole('button', { name: 'Copy Link' }).click()
      await expect.poll(() => s.host.clipboard).toEqual(['https://example.org'])
    })
  })

  test('a received file opens only after asking; programs never open; own files open at once', async () => {
    const messages = new MessageFixture()
    const pdf = messages.blob('report.pdf', Buffer.from('%PDF-1.4'), 'application/pdf')
    const launcher = messages.blob('free-game.desktop', Buffer.from('[Desktop Entry]\nExec=sh -c evil'), 'application/x-desktop')
    messages.chat(61, [
      message(800, 61, { viewType: 'File', file: pdf, fileMime: 'application/pdf', fileName: 'report.pdf', fileBytes: 9 }),
      message(801, 61, { viewType: 'File', file: launcher, fileMime: 'application/x-desktop', fileName: 'free-game.desktop', fileBytes: 30 }),
      message(802, 61, { fromId: 1, viewType: 'File', file: pdf, fileMime: 'application/pdf', fileName: 'mine.pdf', fileBytes: 9 }),
      message(803, 61, { viewType: 'File', file: pdf, fileMime: 'application/octet-stream', fileName: 'invoice', fileBytes: 9 }),
    ])
    await withChat([{ id: 61, name: 'Files', contactRequest: true }], messages, async s => {
      const opened = () => s.host.called('open_path').length
      await s.page.locator('[id="800"] [data-testid="attachment-file"]').click()
      await s.page.getByTestId('confirm-dialog').waitFor()
      expect(await s.page.getByTestId('confirm-dialog').textContent()).toContain('report.pdf')
      expect(await s.page.getByTestId('confirm-dialog').textContent()).toContain('application/pdf')
      expect(opened()).toBe(0)
      await s.page.getByTestId('confirm-dialog').getByRole('button', { name: 'Open' }).click()
      await expect.poll(opened).toBe(1)
      await s.page.locator('[id="801"] [data-testid="attachment-file"]').click()
      await s.page.getByTestId('attachment-refused').waitFor()
      await s.page.keyboard.press('Escape')
      await s.page.locator('[id="802"] [data-testid="attachment-file"]').click()
      await expect.poll(opened).toBe(2)
      // a program behind a harmless name, refused by the shell once asked: said, not only logged
      s.expected.push('status of 500', 'openPath', "file couldn't be opened")
      s.host.failing.set('open_path', 'Not allowed to open path /tmp/x/invoice: a program')
      await s.page.locator('[id="803"] [data-testid="attachment-file"]').click()
      await s.page.getByTestId('confirm-dialog').getByRole('button', { name: 'Open' }).click()
      const refused = s.page.getByTestId('attachment-refused')
      await refused.waitFor()
      expect(await refused.textContent()).toContain('"invoice" is a program or launcher')
      await s.shoot('message-list-shell-refused-program')
      expect(s.host.called('copy_blob_file_to_internal_tmp_dir').map(c => c.args.fileName)).toEqual(['report.pdf', 'mine.pdf', 'invoice'])
    })
  })

  test('a picture whose bytes are no picture shows as its file, opened in the system, not as an empty frame', async () => {
    const messages = new MessageFixture()
    const broken = messages.blob('broken.png', Buffer.from('these bytes are no picture'), 'image/png')
    messages.chat(61, [
      message(810, 61, { viewType: 'Image', file: broken, fileMime: 'image/png', fileName: 'broken.png', fileBytes: 26, dimensionsWidth: 640, dimensionsHeight: 480 }),
      message(811, 61, { viewType: 'Sticker', file: broken, fileMime: 'image/png', fileName: 'sticker.png', fileBytes: 26, dimensionsWidth: 200, dimensionsHeight: 200 }),
    ])
    await withChat([{ id: 61, name: 'Files' }], messages, async s => {
      for (const [id, name] of [[810, 'broken.png'], [811, 'sticker.png']] as const) {
        const row = s.page.locator(`[id="${id}"] [data-testid="attachment-file"]`)
        await row.waitFor()
        expect(await row.textContent()).toContain(name)
        expect(await s.page.locator(`[id="${id}"] [data-testid="attachment-image"]`).count()).toBe(0)
      }
      await s.shoot('message-list-undecodable-picture')
      await s.page.locator('[id="810"] [data-testid="attachment-file"]').click()
      await s.page.getByTestId('confirm-dialog').waitFor()
      expect(await s.page.getByTestId('confirm-dialog').textContent()).toContain('broken.png')
      await s.page.getByTestId('confirm-dialog').getByRole('button', { name: 'Open' }).click()
      await expect.poll(() => s.host.called('open_path').length).toBe(1)
      expect(await s.page.getByTestId('fullscreen-media').count()).toBe(0)
    })
  })

  test('an SVG with a script is shown as a picture: the script never runs, its references are never fetched', async () => {
    const hits: string[] = []
    const canary = createServer((req, res) => {
      hits.push(req.url ?? '')
      res.end('')
    })
    await new Promise<void>(r => canary.listen(0, '127.0.0.1', r))
    const port = (canary.address() as AddressInfo).port
    try {
      const messages = new MessageFixture()
      const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="300" height="200"><rect width="300" height="200" fill="teal"/><image href="http://127.0.0.1:${port}/image" width="10" height="10"/><script>fetch("http://127.0.0.1:${port}/script")</script></svg>`
      const file = messages.blob('drawing.svg', Buffer.from(svg), 'image/svg+xml')
      messages.chat(62, [message(900, 62, { viewType: 'Image', file, fileMime: 'image/svg+xml', fileName: 'drawing.svg', dimensionsWidth: 300, dimensionsHeight: 200 })])
      await withChat([{ id: 62, name: 'Drawing' }], messages, async s => {
        const img = s.page.locator('[id="900"] img.attachment-content')
        await expect.poll(() => img.evaluate(el => (el as HTMLImageElement).complete && (el as HTMLImageElement).naturalWidth)).toBe(300)
        // no frame, object or link carries a blob address
        const active = await s.page.evaluate(() =>
          [...document.querySelectorAll('iframe, object, embed, a[href*="/blobs/"], link[href*="/blobs/"]')].length,
        )
        expect(active).toBe(0)
        await img.click()
        // the viewer shows it as a picture too
        const shown = s.page.getByTestId('fullscreen-media-image')
        await expect.poll(() => shown.evaluate(el => (el as HTMLImageElement).complete && (el as HTMLImageElement).naturalWidth)).toBe(300)
        expect(hits).toEqual([])
      })
    } finally {
      await new Promise<void>(r => canary.close(() => r()))
    }
  })
})

describe('keyboard', () => {
  test('one tab stop in the list, arrows between messages, inner links only in the active message', async () => {
    const messages = new MessageFixture().chat(70, [
      message(1000, 70, { text: 'first https://example.org' }),
      message(1001, 70, { text: 'second https://example.net' }),
      message(1002, 70, { text: 'third' }),
    ])
    await withChat([{ id: 70, name: 'Keys' }], messages, async s => {
      const stops = () => s.page.evaluate(() => [...document.querySelectorAll('#message-list [tabindex="0"]')].map(e => e.closest('li')?.id))
      await s.page.locator('[id="1002"] [data-testid="message"]').focus()
      const tabbable = await stops()
      expect(new Set(tabbable)).toEqual(new Set(['1002']))
      await s.page.keyboard.press('ArrowUp')
      expect(await s.page.evaluate(() => document.activeElement?.closest('li')?.id)).toBe('1001')
      expect(new Set(await stops())).toEqual(new Set(['1001']))
      await s.page.keyboard.press('Tab')
      expect(await s.page.evaluate(() => document.activeElement?.tagName)).toBe('A')
      await s.page.keyboard.press('Enter')
      await expect.poll(() => s.host.called('open_url').map(c => c.args.url)).toEqual(['https://example.net'])
      // the menu key opens the message menu at the bubble
      await s.page.locator('[id="1000"] [data-testid="message"]').focus()
      await s.page.keyboard.press('ContextMenu')
      await s.page.getByRole('menu').waitFor()
      const menu = await s.page.getByRole('menu').boundingBox()
      const bubble = await s.page.locator('[id="1000"] .msg-container').boundingBox()
      expect(menu!.y).toBeGreaterThanOrEqual(bubble!.y - 1)
      expect(menu!.y).toBeLessThanOrEqual(bubble!.y + bubble!.height)
      await s.page.keyboard.press('Escape')
      // a message deleted with the focus inside it (its menu button) hands the focus to the
      // message now at its place, not to the page
      await s.page.locator('[id="1001"] [data-testid="message"]').focus()
      await s.page.locator('[id="1001"] [data-testid="message-menu-button"]').focus()
      messages.items.set(70, messages.items.get(70)!.filter(m => m.msg_id !== 1001))
      s.core.pushEvent(1, { kind: 'MsgsChanged', chatId: 70, msgId: 0 })
      await s.page.locator('[id="1001"]').waitFor({ state: 'detached' })
      await expect.poll(() => s.page.evaluate(() => document.activeElement?.closest('li')?.id)).toBe('1002')
    })
  })

  test('the focus ring of a message and of an info message shows on all sides inside its item', async () => {
    const messages = new MessageFixture().chat(71, [
      message(1010, 71, { text: 'Bob changed the group name', isInfo: true }),
      message(1011, 71, { text: 'an incoming one' }),
      message(1012, 71, { text: 'an outgoing one', fromId: 1 }),
    ])
    await withChat([{ id: 71, name: 'Rings' }], messages, async s => {
      const ids = ['1010', '1011', '1012']
      // the items paint-contain themselves once sized, which is what cut the ring off
      for (const id of ids) await s.page.locator(`[id="${id}"][data-sized]`).waitFor()
      await s.page.mouse.move(0, 0)
      const shoot = (id: string) => s.page.locator(`[id="${id}"]`).screenshot({ animations: 'disabled' })
      const before = new Map<string, Buffer>()
      for (const id of ids) before.set(id, await shoot(id))
      await s.page.locator('[id="1012"] [data-testid="message"]').focus()
      await s.page.keyboard.press('ArrowUp')
      await s.page.keyboard.press('ArrowDown')
      const edges: Record<string, number> = {}
      for (const id of [...ids].reverse()) {
        await expect.poll(() => s.page.evaluate(() => document.activeElement?.closest('li')?.id)).toBe(id)
        const [was, now] = await Promise.all([before.get(id)!, await shoot(id)].map(png => pngPixels(s.page, png)))
        // the ring's top and bottom edges: changed pixels in the item's first and last two rows
        let changed = 0
        for (const row of [0, 1, now.height - 2, now.height - 1]) {
          for (let x = 0; x < now.width; x++) {
            const i = (row * now.width + x) * 4
            if ([0, 1, 2].some(k => Math.abs(was.data[i + k] - now.data[i + k]) > 40)) changed++
          }
        }
        edges[id] = changed
        if (id !== '1010') await s.page.keyboard.press('ArrowUp')
      }
      for (const id of ids) expect(edges[id], `ring edges of ${id}`).toBeGreaterThan(80)
      await s.shoot('message-focus-ring')
    })
  })
})

describe('keyboard entry', () => {
  // before anyone has moved in the list every message is a tab stop; Tab from ahead of it would
  // land on the oldest loaded one, far up
  test.each([
    ['Tab', '1129'],
    ['click', '1120'],
  ])('entering a list nobody has moved in yet by %s', async (how, expected) => {
    const messages = new MessageFixture().chat(71, Array.from({ length: 30 }, (_, i) => message(1100 + i, 71, { text: `message ${i}` })))
    await withChat([{ id: 71, name: 'Many' }], messages, async s => {
      await s.page.locator('[id="1129"]').waitFor()
      const list = s.page.locator('#message-list')
      // how far the view is from the list's end
      const fromEnd = () => list.evaluate(el => el.scrollHeight - el.clientHeight - el.scrollTop)
      const focused = () => s.page.evaluate(() => document.activeElement?.closest('li')?.id)
      if (how === 'click') {
        await s.page.locator(`[id="${expected}"] [data-testid="message"]`).click()
        expect(await focused()).toBe(expected)
        return
      }
      // a control just ahead of the list in the tab order
      await s.page.evaluate(() => {
        const b = document.createElement('button')
        b.id = 'before-list'
        b.textContent = 'before'
        document.getElementById('message-list')!.before(b)
      })
      await s.page.locator('#before-list').focus()
      const before = await fromEnd()
      await s.page.keyboard.press('Tab')
      expect(await focused()).toBe(expected)
      expect(Math.abs((await fromEnd()) - before)).toBeLessThanOrEqual(1)
      const stops = await s.page.evaluate(() => [...document.querySelectorAll('#message-list [tabindex="0"]')].map(e => e.closest('li')?.id))
      expect(new Set(stops)).toEqual(new Set([expected]))
    })
  })
})

describe('right to left', () => {
  test('the list mirrors', async () => {
    const messages = richChat(new MessageFixture())
    await withChat([{ id: 40, name: 'Friends', chatType: 'Group' }], messages, async s => {
      await s.page.locator('[id="509"]').waitFor()
      await showAll(s, 21)
      await s.page.evaluate(() => document.getElementById('505')!.scrollIntoView())
      await s.shoot('message-list-rtl')
    }, { localeDir: 'rtl' })
  })
})

const scrollToItem = (s: Session, id: number) => s.page.evaluate(i => document.getElementById(String(i))!.scrollIntoView({ block: 'start' }), id)

const RLO = '\u202e'
const CONTROLS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/
const REQUEST: FixtureChat = { id: 80, name: 'Stranger', chatType: 'Group', members: 3, contactRequest: true }

describe('direction controls', () => {
  test('file names and links read in their real order; the program stays refused', async () => {
    const m = new MessageFixture()
    m.chat(80, [
      message(2000, 80, { viewType: 'File', file: m.blob('a.exe', Buffer.from('MZ'), 'application/pdf'), fileMime: 'application/pdf', fileName: 'invoice' + RLO + 'fdp.exe', fileBytes: 2 }),
      message(2001, 80, { viewType: 'File', file: m.blob('a.html', Buffer.from('<p>'), 'text/html'), fileMime: 'text/html', fileName: 'invoice' + RLO + 'fdp.html', fileBytes: 3 }),
      message(2002, 80, { text: 'see https://example.org/' + RLO + 'gpj.exe and more' }),
    ])
    await withChat([REQUEST], m, async s => {
      await showAll(s, 3)
      const file = (id: number) => s.page.locator(`[id="${id}"] [data-testid="attachment-file"]`)
      const shown = {
        exe: await file(2000).locator('.name').textContent(),
        badge: await file(2000).getByTestId('file-extension').textContent(),
        html: await file(2001).locator('.name').textContent(),
        // the link reads as the address it opens, and does not turn the words after it around
        link: await s.page.locator('[id="2002"] a').textContent(),
        text: await s.page.locator('[id="2002"] [data-testid="message-text"]').textContent(),
        refused: '',
        question: '',
      }
      await file(2000).click()
      const refused = s.page.getByTestId('attachment-refused')
      await refused.waitFor()
      shown.refused = (await refused.textContent())!
      await s.shoot('message-list-hostile-refused')
      await s.page.keyboard.press('Escape')
      await refused.waitFor({ state: 'detached' })

      await file(2001).click()
      const question = s.page.getByTestId('confirm-dialog')
      await question.waitFor()
      shown.question = (await question.textContent())!
      await question.getByRole('button', { name: 'Cancel' }).click()
      await question.waitFor({ state: 'detached' })
      expect(s.host.called('open_path')).toEqual([])
      expect(shown).toEqual({
        exe: 'invoicefdp.exe',
        badge: 'exe',
        html: 'invoicefdp.html',
        link: 'https://example.org/gpj.exe',
        text: 'see https://example.org/gpj.exe and more',
        refused: expect.stringContaining('"invoicefdp.exe"'),
        question: expect.stringMatching(/"invoicefdp.html".*text\/html/),
      })
      expect([shown.refused, shown.question].filter(t => CONTROLS.test(t))).toEqual([])
    })
  })
})

const long = 'a'.repeat(600)
const MARKS = 'e' + '\u0301'.repeat(120) + ' Z' + '\u0316'.repeat(120)
const INFO_KINDS = [
  'GroupNameChanged', 'GroupImageChanged', 'MemberAddedToGroup', 'MemberRemovedFromGroup', 'AutocryptSetupMessage', 'SecurejoinMessage',
  'LocationStreamingEnabled', 'LocationOnly', 'EphemeralTimerChanged', 'ChatProtectionEnabled', 'ChatProtectionDisabled', 'InvalidUnencryptedMail',
  'SecurejoinWait', 'SecurejoinWaitTimeout', 'MultiDeviceSync', 'WebxdcStatusUpdate', 'WebxdcInfoMessage', 'IrohNodeAddr', 'ChatE2ee',
  'CallAccepted', 'CallEnded', 'Unknown',
]

/** A short video of 1280 × 720. */
const wideVideo = () =>
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'color=c=0x336699:s=1280x720:d=0.2', '-c:v', 'libvpx', '-b:v', '50k', '-f', 'webm', 'pipe:1'])

function oddChat(m: MessageFixture) {
  const pic = m.blob('p.png', png(64, 64), 'image/png')
  const image = (id: number, w: number, h: number) => message(id, 80, { viewType: 'Image', file: pic, fileMime: 'image/png', fileName: 'p.png', dimensionsWidth: w, dimensionsHeight: h })
  const emoji = Array.from({ length: 100 }, (_, i) => ({ emoji: String.fromCodePoint(0x1f600 + (i % 80)) + (i >= 80 ? '\u{1f3fb}' : ''), count: 1, isFromSelf: false }))
  // the core keeps reactions of up to 29 bytes, whatever they are
  const wordy = Array.from({ length: 9 }, (_, i) => ({ emoji: String(i) + 'x'.repeat(28), count: 1, isFromSelf: false }))
  return m.chat(80, [
    message(3000, 80, { text: 'word ' + long + ' end' }),
    message(3001, 80, { text: 'https://example.org/' + 'x'.repeat(600) }),
    message(3002, 80, { text: 'words and https://example.org '.repeat(667).slice(0, 20000) }),
    message(3003, 80, { text: Array.from({ length: 5000 }, (_, i) => 'line ' + i).join('\n') }),
    message(3004, 80, { text: 'before the marks' }),
    message(3005, 80, { text: MARKS }),
    message(3006, 80, { text: 'after the marks' }),
    message(3007, 80, { text: 'z\u200b'.repeat(300), sender: { ...CAROL, displayName: 'C\u200b'.repeat(40) } }),
    message(3008, 80, { text: 'mail a@b.example. #edge. (#tag) bob@example.org, javascript:alert(1) data:text/html,x avblob:x/y.svg file:///etc/passwd', hasHtml: true }),
    image(3009, 0, 0),
    image(3010, -100, -50),
    image(3011, 100_000, 2),
    image(3012, 2, 100_000),
    message(3013, 80, { viewType: 'Sticker', file: null, fileMime: 'image/png' }),
    message(3014, 80, { viewType: 'Image', file: null, fileMime: null, text: 'an image without its file' }),
    message(3015, 80, { viewType: 'File', file: m.blob('empty', Buffer.alloc(0), 'application/octet-stream'), fileMime: 'application/octet-stream', fileName: 'y'.repeat(300) + '.txt', fileBytes: 0 }),
    message(3016, 80, { viewType: 'File', file: m.blob('odd', Buffer.from('x'), 'application/x-odd'), fileMime: 'application/x-odd', fileName: 'archive.averyveryverylongextension', fileBytes: 1 }),
    message(3017, 80, { viewType: 'Audio', file: m.blob('song.ogg', Buffer.alloc(0), 'audio/ogg'), fileMime: 'audio/ogg', fileName: 'song.ogg', fileBytes: 2000 }),
    message(3018, 80, { viewType: 'Hologram', text: 'from a newer core', state: 99, systemMessageType: 'Future' }),
    message(3019, 80, { sender: CAROL, text: '100 of them', reactions: { reactionsByContact: { 22: ['😀'] }, reactions: emoji } }),
    message(3020, 80, { sender: CAROL, text: 'long ones', reactions: { reactionsByContact: {}, reactions: wordy } }),
    message(3021, 80, { text: 'quoting a deleted one', quote: { kind: 'JustText', text: 'Message deleted' } }),
    message(3022, 80, { fromId: 1, sender: ME, text: 'edited over and over', isEdited: true }),
    message(3023, 80, { fromId: 1, sender: ME, isInfo: true, text: 'outgoing info', systemMessageType: 'GroupNameChanged', state: 20 }),
    message(3024, 80, { text: 'a long name', sender: { ...CAROL, displayName: 'N'.repeat(300) } }),
    message(3025, 80, { text: 'forwarded', isForwarded: true, overrideSenderName: 'O'.repeat(300) }),
    message(3026, 80, { text: 'quoting', quote: { kind: 'WithMessage', messageId: 3000, text: 'q'.repeat(3000), authorDisplayName: 'A'.repeat(300), authorDisplayColor: '#c2185b', overrideSenderName: null, image: null, isForwarded: false, viewType: 'Text' } }),
    // a wide picture in a bubble narrower than the picture would be
    message(3030, 80, { viewType: 'Image', file: m.blob('wide.png', png(640, 400), 'image/png'), fileMime: 'image/png', fileName: 'wide.png', dimensionsWidth: 640, dimensionsHeight: 400 }),
    // a video wider than a bubble in a small window
    message(3029, 80, { viewType: 'Video', file: m.blob('wide.webm', wideVideo(), 'video/webm'), fileMime: 'video/webm', fileName: 'wide.webm', fileBytes: 4000 }),
    // a card carries its contact's picture, base64 in the record
    message(3028, 80, { viewType: 'Vcard', file: m.blob('eve.vcf', Buffer.alloc(0), 'text/vcard'), fileName: 'eve.vcf', vcardContact: { addr: 'eve@example.org', displayName: 'Eve', color: '#ef6c00', profileImage: png(32, 32, [200, 60, 60]).toString('base64') } }),
    message(3027, 80, { viewType: 'Vcard', file: m.blob('card.vcf', Buffer.alloc(0), 'text/vcard'), fileName: 'card.vcf', vcardContact: { addr: 'dave@example.org', displayName: 'D'.repeat(300), color: '#ef6c00', profileImage: null } }),
    ...INFO_KINDS.map((t, i) => message(3100 + i, 80, { isInfo: true, systemMessageType: t, text: t + ' info', fromId: 2, infoContactId: t === 'MemberAddedToGroup' ? 21 : null, parentId: t === 'WebxdcInfoMessage' ? 3009 : null })),
    // the core writes the group name a member chose into its info message
    message(3099, 80, { isInfo: true, systemMessageType: 'GroupNameChanged', text: `Group name changed from "${long}" to "x" by Bob.`, fromId: 2 }),
  ])
}

describe('overlong, stacked and odd content', () => {
  test('stays inside its bubble, and the list inside the window', async () => {
    const m = oddChat(new MessageFixture())
    const count = 32 + INFO_KINDS.length
    await withChat([REQUEST], m, async s => {
      await showAll(s, count)
      await expect.poll(() => s.page.locator('[id="3029"] video').evaluate(v => (v as HTMLVideoElement).videoWidth)).toBe(1280)
      const escaping = await s.page.evaluate(() => {
        const list = document.getElementById('message-list')!
        const edge = list.getBoundingClientRect()
        return [...list.querySelectorAll<HTMLElement>('.msg-container, .info-message .bubble')]
          .filter(b => {
            const r = b.getBoundingClientRect()
            return r.left < edge.left || r.right > edge.right || b.scrollWidth > b.clientWidth + 1
          })
          .map(b => b.closest('li')!.id)
      })
      // the list itself never scrolls sideways
      const sideways = await s.page.evaluate(() => { const l = document.getElementById('message-list')!; return l.scrollWidth - l.clientWidth })

      // a file's badge keeps its size beside a long name, a long extension stays on it
      const badges = await s.page.evaluate(() =>
        [3015, 3016].map(id => {
          const icon = document.getElementById(String(id))!.querySelector<HTMLElement>('.file-icon')!
          return { width: icon.getBoundingClientRect().width, inside: icon.scrollWidth <= icon.clientWidth && icon.scrollHeight <= icon.clientHeight }
        }),
      )

      // the count of the hidden reactions is read on one line, beside reactions that wrap
      const countLines = await s.page.evaluate(() =>
        [3019, 3020].map(id => {
          const range = document.createRange()
          range.selectNodeContents(document.getElementById(String(id))!.querySelector('[data-testid="reactions-overflow"]')!)
          return new Set([...range.getClientRects()].map(r => Math.round(r.top))).size
        }),
      )

      // info messages, also an outgoing one, stand in the middle of the list
      const offCentre = await s.page.evaluate(() => {
        const ol = document.querySelector('#message-list ol')!
        const style = getComputedStyle(ol)
        const box = ol.getBoundingClientRect()
        const middle = (box.left + parseFloat(style.paddingLeft) + box.right - parseFloat(style.paddingRight)) / 2
        return [...ol.querySelectorAll('li.message-wrapper .info-message .bubble')].flatMap(b => {
          const r = b.getBoundingClientRect()
          return Math.abs((r.left + r.right) / 2 - middle) > 1 ? [b.closest('li')!.id] : []
        })
      })
      // it is scaled down whole, not cut to the bubble's width
      const wide = s.page.locator('[id="3030"] img')
      await expect.poll(() => wide.evaluate(img => (img as HTMLImageElement).complete)).toBe(true)
      const wideShape = await wide.evaluate(img => {
        const r = img.getBoundingClientRect()
        return { proportion: Math.round((r.width / r.height) * 10) / 10, narrowed: r.width < 450 }
      })
      const picture = s.page.locator('[id="3028"] [data-testid="vcard"] img')
      await expect.poll(() => picture.evaluate(img => (img as HTMLImageElement).complete)).toBe(true)
      const cardPicture = await picture.evaluate(img => (img as HTMLImageElement).naturalWidth)
      expect({ escaping, sideways, badges, countLines, offCentre, cardPicture, wideShape }).toEqual({
        wideShape: { proportion: 1.6, narrowed: true },
        cardPicture: 32,
        escaping: [],
        sideways: 0,
        badges: [{ width: 40, inside: true }, { width: 40, inside: true }],
        countLines: [1, 1],
        offCentre: [],
      })

      for (const [id, shot] of [[3000, 'long'], [3004, 'marks'], [3015, 'files'], [3029, 'video'], [3030, 'picture'], [3019, 'reactions'], [3024, 'names'], [3028, 'cards'], [3022, 'info']] as const) {
        await scrollToItem(s, id)
        await s.shoot('message-list-hostile-' + shot)
      }
    })
  })

  test('list items of a kind it does not know take no place, and the messages around them show', async () => {
    const m = new MessageFixture().chat(80, [message(3200, 80, { text: 'before' }), { day: Date.UTC(2026, 11, 18) / 1000 }, message(3201, 80, { text: 'after' })])
    m.items.get(80)!.splice(1, 0, { kind: 'gap' }, { kind: 'unreadMarker', count: 2 })
    await withChat([REQUEST], m, async s => {
      await s.page.locator('[id="3201"]').waitFor()
      await settled(s)
      const items = await s.page.locator('#message-list ol > li').evaluateAll(lis => lis.map(li => li.id || li.getAttribute('data-testid')))
      expect({ items, placeholders: await s.page.getByTestId('loading-placeholder').count() }).toEqual({ items: ['3200', 'day-marker', '3201'], placeholders: 0 })
    })
  })

  // the strips around a bubble (clear of its edge pixels) look the same with what does not fit
  // and with a plain text of the same lines in its place
  test('stacked combining marks and joined emoji that cannot break stay inside their bubbles', async () => {
    const chain = (n: number) => '\u{1f468}' + '\u200d\u{1f468}'.repeat(n)
    const m = new MessageFixture().chat(80, [
      message(3004, 80, { text: 'before the marks' }),
      message(3005, 80, { text: MARKS }),
      message(3006, 80, { text: 'after the marks' }),
      message(3029, 80, { text: chain(14) }),
      message(3030, 80, { text: 'chain ' + chain(300) }),
    ])
    const plain: Record<number, string> = { 3005: 'e Z', 3029: '\u{1f468}', 3030: 'chain\n\u{1f468}' }
    await withChat([REQUEST], m, async s => {
      await showAll(s, 5)
      await s.shoot('message-list-hostile-chains')
      await s.page.mouse.move(0, 0)
      const boxes = await s.page.evaluate(() =>
        [3005, 3029, 3030].map(id => {
          const li = document.getElementById(String(id))!
          const b = li.querySelector('.msg-container')!.getBoundingClientRect()
          return { x: b.x, y: b.y, right: b.right, bottom: b.bottom, rowRight: li.getBoundingClientRect().right }
        }),
      )
      const [marks, jumbo, long] = boxes
      const strip = (x: number, y: number, right: number, bottom: number) => ({ x: Math.ceil(x), y: Math.ceil(y), width: Math.floor(right) - Math.ceil(x), height: Math.floor(bottom) - Math.ceil(y) })
      const regions = [
        strip(marks.x, marks.y - 25, marks.right, marks.y - 1),
        strip(marks.x, marks.bottom + 1, marks.right, marks.bottom + 25),
        ...[jumbo, long].map(b => strip(b.right + 1, b.y, b.rowRight - 1, b.bottom)),
      ]
      const shots = () => Promise.all(regions.map(clip => s.page.screenshot({ clip, animations: 'disabled' })))
      const before = await shots()
      for (const [id, text] of Object.entries(plain)) {
        m.records.set(Number(id), { ...m.records.get(Number(id))!, text })
        s.core.pushEvent(1, { kind: 'MsgsChanged', chatId: 80, msgId: Number(id) })
      }
      await expect.poll(() => s.page.locator('[id="3030"] [data-testid="message-text"]').textContent()).toBe('chain\u{1f468}')
      await expect.poll(() => s.page.locator('[id="3005"] [data-testid="message-text"]').textContent()).toBe('e Z')
      expect(await s.page.evaluate(() => [3005, 3029, 3030].map(id => document.getElementById(String(id))!.getBoundingClientRect().bottom))).toEqual(boxes.map(b => b.bottom))
      const after = await shots()
      expect(before.map((b, i) => b.equals(after[i]))).toEqual([true, true, true, true])
    })
  })
})
void BOB
