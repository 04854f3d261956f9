// The webxdc app picker from the composer's attachment menu. The catalogue, its icons and
// the archives come through the core's HTTP fetch, which the scripted core answers from the
// tables here: the page itself fetches nothing from outside. Each state kept as PNG.
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import type { Browser } from 'playwright-core'
import { configured, launchBrowser, Session } from './harness'
import { ChatFixture } from './chats-fixture'
import { MessageFixture, png } from './messages-fixture'

let browser: Browser
beforeAll(async () => {
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
})

const STORE = 'https://apps.avelin.test/'

const app = (id: string, name: string, author: string, category: string, date: string, description: string, size = 48_000) => ({
  app_id: id,
  tag_name: 'v1.0.0',
  url: `https://codeberg.org/${author}/${id}/releases/v1.0.0`,
  date,
  description,
  source_code_url: `https://codeberg.org/${author}/${id}`,
  name,
  category,
  cache_relname: id + '-v1.0.0.xdc',
  size,
  icon_relname: id + '.png',
})

const CATALOGUE = [
  app('checklist', 'Checklist', 'lena', 'tool', '2025-05-02T10:00:00Z', 'Tick things off together\nA shared list that everyone in the chat can edit.'),
  app('chess', 'Chess', 'mora', 'game', '2025-03-11T10:00:00Z', 'Play chess in the chat\nTwo players, everyone else watches.\nMoves are kept in the chat.'),
  app('poll', 'Poll', 'lena', 'tool', '2024-12-01T10:00:00Z', 'Ask the group\nOne question, several answers.', 2_400_000),
  app('calendar', 'Calendar', 'tomas', 'home', '2025-04-20T10:00:00Z', 'Dates for the group\nPlan meetings.'),
  app('lena-says', 'Lena Says', 'pavel', 'game', '2025-01-15T10:00:00Z', 'A memory game\nRepeat the colours.'),
]

const b64 = (bytes: Buffer) => bytes.toString('base64').replace(/=+$/, '')

/** The scripted core's HTTP fetch: the catalogue, icons (none for the poll) and archives. */
function serveStore(s: Session, body: Buffer = Buffer.from(JSON.stringify(CATALOGUE))) {
  const icons: Record<string, Buffer> = {
    'checklist.png': png(48, 48, [60, 160, 90]),
    'chess.png': png(48, 48, [90, 90, 90]),
    'calendar.png': png(48, 48, [200, 80, 60]),
    'lena-says.png': png(48, 48, [230, 170, 40]),
  }
  s.core.handlers.set('get_http_response', ([, url]) => {
    const path = String(url).startsWith(STORE) ? String(url).slice(STORE.length) : null
    if (path === 'xdcget-lock.json') return { blob: b64(body), mimetype: 'application/json', encoding: null }
    if (path && icons[path]) return { blob: b64(icons[path]), mimetype: 'image/png', encoding: null }
    if (path?.endsWith('.xdc')) return { blob: b64(Buffer.from('PK archive of ' + path)), mimetype: 'application/octet-stream', encoding: null }
    throw new Error('404 Not Found')
  })
  return icons
}

async function withComposer(body: (s: Session, chats: ChatFixture) => Promise<void>) {
  const session = await Session.open(browser, { accounts: [[1, configured('alice@example.org')]], selected: 1 })
  const chats = new ChatFixture([{ id: 40, name: 'Bob', chatType: 'Single' }]).install(session.core)
  new MessageFixture().chat(40, []).install(session.core)
  await session.page.reload()
  try {
    await session.page.getByTestId('main-screen').waitFor()
    await session.page.locator('.chat-list-item[data-chat-id="40"]').click()
    await session.page.getByTestId('composer').waitFor()
    await body(session, chats)
    session.expectClean()
  } finally {
    await session.close()
  }
}

async function openPicker(s: Session) {
  await s.page.getByTestId('attachment-menu-button').click()
  await s.page.getByRole('menuitem', { name: 'App' }).click()
  const picker = s.page.getByTestId('app-picker')
  await picker.waitFor()
  return picker
}

const listed = (s: Session) => s.page.locator('[data-testid="app-picker-list"] .app-picker-item').evaluateAll(items => items.map(i => i.getAttribute('data-app-id')))

describe('app picker', () => {
  test('the attachment menu opens it: newest first with icons, search, categories, closed by a click outside or Escape', async () => {
    await withComposer(async s => {
      const icons = serveStore(s)
      const picker = await openPicker(s)
      await expect.poll(() => listed(s)).toEqual(['checklist', 'calendar', 'chess', 'lena-says', 'poll'])
      await expect.poll(() => s.page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).toBe('app-picker-search')
      const icon = (id: string) => picker.locator(`[data-app-id="${id}"] img`).getAttribute('src')
      await expect.poll(() => icon('chess')).toMatch(/^data:image\/png;base64,/)
      // without an icon the outline picture
      expect(await picker.locator('[data-app-id="poll"] .app-icon').evaluate(e => getComputedStyle(e).maskImage)).toContain('/images/icons/image_outline.svg')
      expect(await picker.locator('[data-app-id="chess"]').textContent()).toBe('ChessPlay chess in the chatmora')
      expect(await picker.getByRole('tab').allTextContents()).toEqual(['Home', 'Tools', 'Games'])
      await s.axe()
      await s.shoot('app-picker')
      // a change of the connection fetches the icons again
      icons['poll.png'] = png(48, 48, [120, 60, 200])
      s.core.pushEvent(1, { kind: 'ConnectivityChanged' })
      await expect.poll(() => icon('poll')).toMatch(/^data:image\/png;base64,/)

      // the author's own apps come before names that merely hold the text
      await picker.getByTestId('app-picker-search').fill('Lena')
      await expect.poll(() => listed(s)).toEqual(['checklist', 'poll', 'lena-says'])
      await picker.getByTestId('app-picker-tab-game').click()
      await expect.poll(() => listed(s)).toEqual(['lena-says'])
      await s.shoot('app-picker-search')
      await picker.getByRole('button', { name: 'Delete' }).click()
      await expect.poll(() => listed(s)).toEqual(['chess', 'lena-says'])
      await picker.getByTestId('app-picker-tab-home').click()

      const requests = s.core.requests('get_http_response').map(r => r.params)
      expect(requests[0]).toEqual([1, STORE + 'xdcget-lock.json'])
      const iconAddresses = CATALOGUE.map(a => STORE + a.icon_relname).sort()
      expect(requests.slice(1).map(p => p[1]).sort()).toEqual([...iconAddresses, ...iconAddresses].sort())

      await s.page.mouse.click(5, 5)
      await picker.waitFor({ state: 'detached' })
      await openPicker(s)
      await s.page.keyboard.press('Escape')
      await picker.waitFor({ state: 'detached' })
    })
  })

  test('details: Escape and an outside click close them and keep the panel; the author searches; the app joins the draft', async () => {
    await withComposer(async (s, chats) => {
      serveStore(s)
      const temp: { name: string; content: string }[] = []
      await s.page.route('**/shell/write_temp_file_from_base64', async route => {
        const args = route.request().postDataJSON() as { name: string; content: string }
        temp.push(args)
        await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify('/tmp/avelin-test/' + args.name) })
      })
      const picker = await openPicker(s)
      const details = s.page.getByTestId('app-details')
      await picker.locator('[data-app-id="chess"]').click()
      await details.waitFor()
      expect(await details.getByTestId('dialog-header').textContent()).toContain('App')
      expect(await details.textContent()).toContain('Two players, everyone else watches.')
      expect(await details.textContent()).toContain('Published')
      expect(await details.textContent()).toContain('March 11, 2025')
      await s.page.keyboard.press('Tab')
      expect(await details.evaluate(d => d.contains(document.activeElement))).toBe(true)
      await s.axe()
      await s.shoot('app-details')
      await s.page.keyboard.press('Escape')
      await details.waitFor({ state: 'detached' })
      expect(await picker.isVisible()).toBe(true)

      await picker.locator('[data-app-id="poll"]').click()
      expect(await details.locator('dd').allTextContents()).toEqual(['December 1, 2024', 'https://codeberg.org/lena/poll', '2.4 MB'])
      await s.page.mouse.click(5, 5)
      await details.waitFor({ state: 'detached' })
      expect(await picker.isVisible()).toBe(true)

      await picker.locator('[data-app-id="poll"]').click()
      await details.getByTestId('app-details-author').click()
      await details.waitFor({ state: 'detached' })
      expect(await picker.getByTestId('app-picker-search').inputValue()).toBe('lena')
      await expect.poll(() => listed(s)).toEqual(['checklist', 'poll', 'lena-says'])

      await picker.locator('[data-app-id="checklist"]').click()
      await details.getByTestId('app-details-add').click()
      await picker.waitFor({ state: 'detached' })
      expect(s.core.requests('get_http_response').at(-1)?.params).toEqual([1, STORE + 'checklist-v1.0.0.xdc'])
      expect(temp.map(t => [t.name, Buffer.from(t.content, 'base64').toString()])).toEqual([['checklist-v1.0.0.xdc', 'PK archive of checklist-v1.0.0.xdc']])
      expect(chats.drafts.get(40)).toMatchObject({ file: '/tmp/avelin-test/checklist-v1.0.0.xdc', fileName: 'checklist-v1.0.0.xdc', viewType: 'File' })
      await expect.poll(() => s.host.called('remove_temp_file').map(c => c.args.path)).toEqual(['/tmp/avelin-test/checklist-v1.0.0.xdc'])
      await s.page.getByTestId('composer-attachment').getByText('checklist-v1.0.0.xdc').waitFor()
    })
  })

  test('an archive that does not come shows how to get it by hand and keeps the panel', async () => {
    await withComposer(async s => {
      serveStore(s)
      const picker = await openPicker(s)
      s.core.handlers.set('get_http_response', () => ({ blob: '', mimetype: null, encoding: null }))
      await picker.locator('[data-app-id="chess"]').click()
      await s.page.getByTestId('app-details-add').click()
      const alert = s.page.getByTestId('alert-dialog')
      await alert.waitFor()
      expect(await alert.textContent()).toContain('Failed download the app file from the store:')
      expect(await alert.textContent()).toContain(STORE + 'chess-v1.0.0.xdc')
      s.expected.push('adding the picked app failed')
      await s.shoot('app-picker-download-failed')
      await s.page.getByTestId('alert-ok').click()
      expect(await picker.isVisible()).toBe(true)
    })
  })

  test.each([
    ['a body that is not JSON', 'broken', 4000, 'Error: Failed to fetch apps:\nReceived `null` response from ' + STORE],
    ['no catalogue and no connection', 'unreachable', 1000, 'Offline'],
    ['no catalogue while connected', 'unreachable', 4000, 'Error: Failed to fetch apps:\n404 Not Found'],
  ])('%s', async (_name, kind, connectivity, text) => {
    await withComposer(async (s, chats) => {
      chats.connectivity = connectivity
      if (kind === 'broken') {
        serveStore(s, Buffer.from('<html>502 Bad Gateway</html>'))
        s.expected.push('the app catalogue could not be read')
      } else {
        s.core.handlers.set('get_http_response', () => {
          throw new Error('404 Not Found')
        })
      }
      const picker = await openPicker(s)
      const error = picker.getByTestId('app-picker-error')
      await expect.poll(() => error.evaluate(e => (e as HTMLElement).innerText)).toBe(text)
      if (kind === 'broken') await s.shoot('app-picker-error')
      if (connectivity === 1000) await s.shoot('app-picker-offline')
    })
  })
})
