import { readFileSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, test } from 'vitest'
import { STOCK_STRING_KEYS, stockStrings } from '../src/stockStrings'
import { translate } from '../shared/localize'

const root = join(import.meta.dirname, '..')
const en = JSON.parse(readFileSync(join(root, '_locales/en.json'), 'utf8'))

describe('stock strings', () => {
  test('every stock id has an English text; a removal by someone else has a neutral text', () => {
    const strings = stockStrings(translate('en', en))
    const missing = [...STOCK_STRING_KEYS.values()].filter(key => !en[key]?.message)
    expect(missing).toEqual([])
    expect(STOCK_STRING_KEYS.get(178)).toBe('member_x_removed')
    expect(strings['178']).toBe('Member %1$s removed.')
    expect(strings['178']).not.toBe(strings['130'])
    expect(Object.keys(strings)).toHaveLength(105)
  })

  test('every key the interface translates has an English text', () => {
    const sources: string[] = []
    const walk = (dir: string) => {
      for (const entry of readdirSync(dir, { withFileTypes: true })) {
        const path = join(dir, entry.name)
        if (entry.isDirectory()) walk(path)
        else if (/\.tsx?$/.test(entry.name)) sources.push(readFileSync(path, 'utf8'))
      }
    }
    walk(join(root, 'src'))
    const keys = new Set(sources.flatMap(s => [...s.matchAll(/\btx\('([a-z0-9_]+)'/g)].map(m => m[1])))
    expect([...keys].filter(k => !en[k])).toEqual([])
  })
})

// the theme variables, in the light theme's order
const rootBlock = /:root\s*\{([^}]*)\}/.exec(readFileSync(join(root, 'static/themes/light.css'), 'utf8'))![1]
const lightVars = [...rootBlock.matchAll(/^\s+(--[\w-]+):/gm)].map(m => m[1])
const declared = (file: string) => new Set([...readFileSync(file, 'utf8').matchAll(/(--[\w-]+)\s*:/g)].map(m => m[1]))
// variables the dark themes leave to the fallback on purpose
const DARK_GAPS = ['--jumpDownButtonBackgroundColor', '--jumpDownButtonIconColor', '--emojiMartSelect']

describe('themes', () => {
  test('the light theme and the fallback declare all 149 variables', () => {
    expect(new Set(lightVars).size).toBe(149)
    const fallback = declared(join(root, 'static/fallback-theme.css'))
    expect(lightVars.filter(v => !fallback.has(v))).toEqual([])
  })

  test.each([
    ['dark', DARK_GAPS],
    ['dark_amoled', DARK_GAPS],
    ['darkpurple', DARK_GAPS],
    ['dev_minimal', []],
    ['dev_rocket', []],
  ])('%s leaves only its stated gaps', (name, gaps) => {
    const vars = declared(join(root, 'static/themes', name + '.css'))
    expect(lightVars.filter(v => !vars.has(v))).toEqual(gaps)
  })

  test.each([
    ['light', 'Light Theme', 'Our default theme.'],
    ['dark', 'Dark Theme', 'Our default dark theme.'],
    ['dark_amoled', 'Dark Amoled', 'An Dark theme optimized for amoled displays (black is really black)'],
    ['darkpurple', 'Dark Purple', 'A clean theme that highlights our purple nature'],
    ['dev_minimal', 'Minimal', 'A minimalistic theme'],
  ])('%s has the metadata rule', (name, title, description) => {
    const css = readFileSync(join(root, 'static/themes', name + '.css'), 'utf8')
    const meta = /\.theme-meta\s*\{([^}]*)\}/.exec(css)![1]
    expect(meta).toContain(`--name: "${title}";`)
    expect(meta).toContain(`--description: "${description}";`)
  })
})

describe('boot pages', () => {
  const sheets = (page: string) => [...readFileSync(join(root, 'static', page), 'utf8').matchAll(/<link rel="stylesheet" href="([^"]+)"/g)].map(m => m[1])
  const ownSheets = readdirSync(join(root, 'static')).filter(name => name.endsWith('.css') && name !== 'bundle.css')

  test('the shell page and the browser page link the same style sheets in the same order, each of ours once', () => {
    expect(sheets('main.html')).toEqual(sheets('korvel_main.html'))
    for (const name of ownSheets) expect(sheets('korvel_main.html').filter(href => href === './' + name)).toHaveLength(1)
  })
})
