// Switching chats with 2,000 chats listed: a click on a row to its last message painted, its
// draft in the input and the input focused, against the RPC calls a switch needs awaited bare
// from the same page; order alternated, 15 pairs. Then Ctrl+PageDown held over 50 chats: the
// longest task meanwhile, and the last chat shown.
import { afterAll, beforeAll, expect, test } from 'vitest'
import type { Browser } from 'playwright-core'
import { configured, launchBrowser, Session } from '../../tests/ui/harness'
import { ChatFixture } from '../../tests/ui/chats-fixture'
import { MessageFixture } from '../../tests/ui/messages-fixture'
import { alternate, median, percentile, summary } from './stats'

const RUNS = 15
let browser: Browser
beforeAll(async () => {
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
})

/** 2,000 chats; the first 60 have 200 messages each and a stored draft. */
async function mainScreen(): Promise<Session> {
  const s = await Session.open(browser, { accounts: [[1, configured('alice@example.org')]], selected: 1, runConfig: { dev_mode: true } })
  const chats = ChatFixture.many(2000)
  const messages = new MessageFixture()
  for (let i = 0; i < 60; i++) {
    messages.long(10 + i, 200, 100_000 + i * 1000)
    chats.drafts.set(10 + i, { text: `draft of chat ${i + 1}`, file: null, fileName: null, quote: null, viewType: 'Text' })
  }
  chats.install(s.core)
  messages.install(s.core)
  await s.page.reload()
  await s.page.locator('.chat-list-item[data-chat-id="10"] .name').waitFor()
  return s
}
const lastMessage = (chatId: number) => 100_000 + (chatId - 10) * 1000 + 199

test('chat switch with 2,000 chats listed', async () => {
  const s = await mainScreen()
  // a click on a row until the chat is there as the user sees it, two frames on
  const switchTo = (chatId: number) =>
    s.page.evaluate(
      async ([chatId, last]) => {
        const row = document.querySelector<HTMLElement>(`.chat-list-item[data-chat-id="${chatId}"]`)!
        const done = () => {
          const input = document.getElementById('composer-textarea') as HTMLTextAreaElement | null
          return (
            document.querySelector(`.message-list-slot[data-chat-id="${chatId}"] [id="${last}"]`) !== null &&
            input?.value === `draft of chat ${chatId - 9}` &&
            document.activeElement === input
          )
        }
        const t = performance.now()
        row.click()
        await new Promise<void>(resolve => {
          let finished = false
          const check = () => {
            if (finished || !done()) return
            finished = true
            observer.disconnect()
            document.removeEventListener('focusin', check)
            resolve()
          }
          // the input's value and focus are no mutations: focus is the last step, the frames a fallback
          const observer = new MutationObserver(check)
          observer.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true })
          document.addEventListener('focusin', check)
          const frame = () => {
            check()
            if (!finished) requestAnimationFrame(frame)
          }
          requestAnimationFrame(frame)
        })
        await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))
        return performance.now() - t
      },
      [chatId, lastMessage(chatId)] as const,
    )
  // the calls a switch needs, each awaited as soon as what it needs is there
  const bareCalls = (chatId: number) =>
    s.page.evaluate(async chatId => {
      const rpc = (window as any).exp.rpc
      const t = performance.now()
      await rpc.getFullChatById(1, chatId)
      await Promise.all([
        rpc.getMessageListItems(1, chatId, false, true).then((items: { kind: string; msg_id: number }[]) =>
          rpc.getMessages(1, items.filter(i => i.kind === 'message').slice(-12).map(i => i.msg_id)),
        ),
        rpc.getDraft(1, chatId),
        rpc.marknoticedChat(1, chatId),
      ])
      await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))
      return performance.now() - t
    }, chatId)

  // the rows on screen in turn, each switch to another chat than the last
  await switchTo(10)
  await bareCalls(10)
  const chatOf = (i: number) => 11 + (i % 8)
  const { candidate: app, baseline: bare } = await alternate(
    RUNS,
    i => switchTo(chatOf(i)),
    i => bareCalls(chatOf(i)),
  )
  s.expectClean()
  await s.close()
  summary('click to the painted chat with draft and focus vs its RPC calls awaited bare (2,000 chats; target ≤ 1.5)', app, bare)
  console.log(`  switch median ${median(app).toFixed(1)} ms, 95th percentile ${percentile(app, 95).toFixed(1)} ms (target under 100 ms)`)
})

test('Ctrl+PageDown held over 50 chats', async () => {
  const s = await mainScreen()
  await s.page.locator('.chat-list-item[data-chat-id="10"]').click()
  await s.page.locator(`[id="${lastMessage(10)}"]`).waitFor()
  await s.page.evaluate(() => {
    const w = window as any
    w.__longest = 0
    new PerformanceObserver(list => {
      for (const e of list.getEntries()) w.__longest = Math.max(w.__longest, e.duration)
    }).observe({ type: 'longtask' })
  })
  await s.page.keyboard.down('Control')
  // the first press and 49 repeats at a keyboard's repeat rate of 30 a second
  for (let i = 0; i < 50; i++) {
    await s.page.keyboard.down('PageDown')
    await new Promise(r => setTimeout(r, 33))
  }
  await s.page.keyboard.up('PageDown')
  await s.page.keyboard.up('Control')
  await s.page.locator(`.message-list-slot[data-chat-id="60"] [id="${lastMessage(60)}"]`).waitFor()
  await expect.poll(() => s.page.locator('#chat-section-heading').textContent()).toContain('Chat 51')
  // the long-task entries of the last frames arrive after them
  await s.page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0)))))
  const longest = await s.page.evaluate(() => (window as any).__longest as number)
  s.expectClean()
  await s.close()
  console.log(`Ctrl+PageDown held over 50 chats: longest task ${longest.toFixed(0)} ms (target: none over 100 ms; 0 means none over 50 ms), chat 51 shown at the end`)
})
