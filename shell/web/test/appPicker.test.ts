import { describe, expect, test, vi } from 'vitest'
import { type AppInfo, AppStoreUrl, type Fetch, fetchIcons, isOffline, loadCatalogue, NO_CATALOGUE, searchApps } from '../src/dialogs/appPicker/catalogue'
import { logged } from './setup'

const b64 = (text: string) => btoa(String.fromCharCode(...new TextEncoder().encode(text)))
const answer = (blob: string) => ({ blob, mimetype: null, encoding: null })

type Entry = Partial<AppInfo> & { app_id: string; name: string }
const entry = (e: Entry) => ({
  tag_name: 'v1',
  url: 'https://example.org/release',
  date: '2025-01-01T00:00:00Z',
  description: e.name + ' in short\nLonger words about it.',
  source_code_url: 'https://codeberg.org/someone/' + e.app_id,
  category: 'tool',
  cache_relname: e.app_id + '.xdc',
  size: 1000,
  icon_relname: e.app_id + '.png',
  ...e,
})

const catalogueOf = (entries: object[]): Fetch => async url => {
  expect(url).toBe(AppStoreUrl + 'xdcget-lock.json')
  return answer(b64(JSON.stringify(entries)))
}

const APPS = [
  entry({ app_id: 'chess', name: 'Chess', category: 'game', date: '2025-03-01', description: 'Play chess with a friend\nmoves by turn', source_code_url: 'https://github.com/alice/chess' }),
  entry({ app_id: 'poll', name: 'Poll', date: '2025-05-01', description: 'Ask the group\n' }),
  entry({ app_id: 'chessclock', name: 'Clock for chess', date: '2024-01-01', source_code_url: 'https://github.com/bob/clock' }),
  entry({ app_id: 'alicebox', name: 'Alicebox', category: 'home', date: '2025-04-01', source_code_url: 'https://github.com/carol/box' }),
  entry({ app_id: 'notes', name: 'Notes', date: '2025-02-01', description: 'Shared notes, chess openings too', source_code_url: 'https://github.com/alice/notes' }),
]

async function loaded(): Promise<AppInfo[]> {
  return loadCatalogue(catalogueOf(APPS), d => d.toISOString().slice(0, 10))
}

describe('loading the catalogue', () => {
  test('newest first, with short description, author and the formatted date', async () => {
    const apps = await loaded()
    expect(apps.map(a => a.app_id)).toEqual(['poll', 'alicebox', 'chess', 'notes', 'chessclock'])
    expect(apps[2]).toMatchObject({ short_description: 'Play chess with a friend', description: 'moves by turn', author: 'alice', date: '2025-03-01' })
    expect(apps[0]).toMatchObject({ short_description: 'Ask the group', description: '' })
  })

  test.each([
    ['not JSON', b64('<html>502 Bad Gateway</html>')],
    ['not UTF-8', btoa('\xff\xfe[]')],
    ['not Base64', '%%%'],
    ['JSON but no list', b64('{"apps": []}')],
  ])('a body that is %s gives the null-response text', async (_name, blob) => {
    await expect(loadCatalogue(async () => answer(blob), String)).rejects.toThrow('Received `null` response from ' + AppStoreUrl)
    expect(logged.filter(l => l.level === 'CRITICAL')).toHaveLength(1)
  })

  test('one entry whose source address is not an address fails the whole load', async () => {
    const broken = [...APPS, entry({ app_id: 'x', name: 'X', source_code_url: 'not an address' })]
    await expect(loadCatalogue(catalogueOf(broken), String)).rejects.toThrow()
  })

  test('a build that names no catalogue fetches nothing and says so', async () => {
    const fetch = vi.fn<Fetch>()
    await expect(loadCatalogue(fetch, String, '')).rejects.toThrow(NO_CATALOGUE)
    expect(fetch).not.toHaveBeenCalled()
  })

  test('a failed fetch fails the load with its own text', async () => {
    await expect(loadCatalogue(() => Promise.reject(new Error('no connection')), String)).rejects.toThrow('no connection')
  })
})

describe('search', () => {
  test.each([
    ['', 'home', ['poll', 'alicebox', 'chess', 'notes', 'chessclock']],
    // the author's apps first, then names beginning, names containing, descriptions
    ['alice', 'home', ['chess', 'notes', 'alicebox']],
    ['ALICE', 'home', ['chess', 'notes', 'alicebox']],
    ['chess', 'home', ['chess', 'chessclock', 'notes']],
    ['for chess', 'home', ['chessclock']],
    ['chess', 'game', ['chess']],
    ['chess', 'tool', ['chessclock', 'notes']],
    ['', 'home', ['poll', 'alicebox', 'chess', 'notes', 'chessclock']],
    ['', 'game', ['chess']],
    ['nothing like it', 'home', []],
  ])('%j in %s', async (text, category, ids) => {
    expect(searchApps(await loaded(), text, category).map(a => a.app_id)).toEqual(ids)
  })
})

describe('icons', () => {
  test('handed over after every tenth answer and after the last; empty answers are left out', async () => {
    const apps = Array.from({ length: 23 }, (_, i) => entry({ app_id: 'a' + i, name: 'A' + i }) as AppInfo)
    const batches: string[][] = []
    const fetch: Fetch = async url => {
      if (url === AppStoreUrl + 'a5.png') throw new Error('gone')
      return answer(url.endsWith('a7.png') ? '' : 'aWNvbg')
    }
    await fetchIcons(apps, fetch, icons => batches.push(Object.keys(icons)))
    expect(batches.map(b => b.length)).toEqual([8, 10, 3])
    expect(batches.flat()).not.toContain('a7')
    const all: Record<string, string> = {}
    await fetchIcons(apps.slice(0, 1), fetch, icons => Object.assign(all, icons))
    expect(all).toEqual({ a0: 'data:image/png;base64,aWNvbg' })
  })
})

test.each([
  [null, false],
  [4000, false],
  [3000, true],
  [1000, true],
])('connectivity %s counts as offline: %s', (connectivity, offline) => {
  expect(isOffline(connectivity)).toBe(offline)
})
