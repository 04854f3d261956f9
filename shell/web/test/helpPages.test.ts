// The help pages as built: every language's page with its own language, the sections and
// anchors the interface opens, a contents list that links each section, pictures that exist,
// and a search index and texts for every language.
import { beforeAll, describe, expect, test } from 'vitest'
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
// @ts-expect-error the build module is plain JavaScript
import { buildHelp, HELP_LANGUAGES } from '../help/build-help.mjs'

let out = ''
// the text alone: the test's document loads no style sheets or scripts
const page = (lang: string) =>
  new DOMParser().parseFromString(
    readFileSync(join(out, 'help', lang, 'help.html'), 'utf8').replace(/<link [^>]*>|<script [^>]*><\/script>/g, ''),
    'text/html',
  )

beforeAll(async () => {
  out = mkdtempSync(join(tmpdir(), 'help-build-'))
  await buildHelp(out)
  return () => rmSync(out, { recursive: true, force: true })
}, 120_000)

describe('help pages', () => {
  test('one page per language, each carrying its code', () => {
    expect(HELP_LANGUAGES).toHaveLength(15)
    for (const lang of HELP_LANGUAGES as string[]) expect(page(lang).documentElement.lang).toBe(lang)
  })

  test('66 sections with safe, unique anchors, the four the interface opens among them', () => {
    const ids = [...page('en').querySelectorAll('main h3')].map(h => h.id)
    expect(ids).toHaveLength(66)
    expect(new Set(ids).size).toBe(66)
    for (const id of ids) expect(id).toMatch(/^[A-Za-z0-9_-]+$/)
    expect(ids).toEqual(expect.arrayContaining(['multiclient', 'ephemeralmsgs', 'howtoe2ee', 'e2ee']))
  })

  test('the backup answer says what the export writes: a file anyone who has it can read', () => {
    const answer = page('en').getElementById('backup')?.nextElementSibling?.textContent ?? ''
    expect(answer).toContain('not encrypted')
  })

  test('the answers on keys offer no key import or export, which the settings do not have', () => {
    for (const id of ['keys', 'keyimport']) {
      const answer = page('en').getElementById(id)?.nextElementSibling?.textContent ?? ''
      expect(answer).not.toMatch(/settings can (import|export)/)
    }
  })

  test('the contents list links every section once, and every link inside the page lands', () => {
    const doc = page('en')
    const sections = [...doc.querySelectorAll('main h3')].map(h => h.id)
    const contents = [...doc.querySelectorAll('#top a')].map(a => a.getAttribute('href'))
    expect(contents).toEqual(sections.map(id => '#' + id))
    for (const a of doc.querySelectorAll('a[href^="#"]')) {
      expect(doc.getElementById(a.getAttribute('href')!.slice(1)), a.getAttribute('href')!).not.toBeNull()
    }
  })

  test('every picture the texts use exists, with a text for readers without it', () => {
    const images = [...page('en').querySelectorAll('img')]
    expect(images.length).toBeGreaterThan(5)
    for (const img of images) {
      expect(existsSync(join(out, 'help', 'en', img.getAttribute('src')!)), img.getAttribute('src')!).toBe(true)
      expect(img.getAttribute('alt')).toBeTruthy()
    }
  })

  test('a search index for every language, and its texts', () => {
    const entry = JSON.parse(readFileSync(join(out, 'help/pagefind/pagefind-entry.json'), 'utf8'))
    const indexed = Object.keys(entry.languages)
    expect(indexed).toHaveLength(15)
    for (const lang of Object.values(entry.languages) as { page_count: number }[]) expect(lang.page_count).toBe(1)
    expect(entry.languages.de.wasm).toBe('de')
    const locales = JSON.parse(readFileSync(join(out, 'help/pagefind/locales.json'), 'utf8'))
    expect(Object.keys(locales).sort()).toEqual([...HELP_LANGUAGES].sort())
    for (const texts of Object.values(locales) as Record<string, string>[]) {
      expect(Object.keys(texts).sort()).toEqual(['app_name', 'clear_search', 'menu_help', 'one_result', 'placeholder', 'zero_results'])
    }
    expect(locales.en).toEqual({
      menu_help: 'Help', app_name: 'Avelin', placeholder: 'Search', one_result: 'Result for "[SEARCH_TERM]"',
      zero_results: 'No results found for "[SEARCH_TERM]"', clear_search: '×',
    })
    // the search interface ships once, from our packages, and runs without a worker
    expect(existsSync(join(out, 'help/pagefind/pagefind-ui.css'))).toBe(true)
    expect(existsSync(join(out, 'help/pagefind/pagefind-ui.js'))).toBe(false)
    expect(existsSync(join(out, 'help/pagefind/pagefind-worker.js'))).toBe(false)
  })
})
