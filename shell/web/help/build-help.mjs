// Builds the help pages into OUT/help: one page per language (the English text, each copy
// carrying its own language), the shared style sheet and pictures, the start script with the
// search interface, and the search index made from the finished pages.
import * as esbuild from 'esbuild'
import * as pagefind from 'pagefind'
import { cpSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const modules = join(here, '../node_modules')

export const HELP_LANGUAGES = ['cs', 'de', 'en', 'es', 'fr', 'id', 'it', 'nl', 'pl', 'pt', 'ru', 'sk', 'sq', 'uk', 'zh_CN']

// The pictures the texts use: our name, the icon set's name, the colour it is drawn in.
const GREY = '#808080'
export const PICTURES = [
  ['edit', 'pencil', GREY],
  ['email', 'email', GREY],
  ['go-to-message', 'arrow-right-bold-circle-outline', GREY],
  ['verified', 'check-decagram', '#34a853'],
  ['green-dot', 'circle', '#34a853'],
  ['microphone', 'microphone', GREY],
  ['paperclip', 'paperclip', GREY],
  ['qr', 'qrcode', GREY],
  ['saved', 'bookmark', GREY],
  ['one-tick', 'check', GREY],
  ['two-ticks', 'check-all', GREY],
]

export async function buildHelp(out) {
  const dir = join(out, 'help')
  mkdirSync(dir, { recursive: true })
  cpSync(join(here, 'help.css'), join(dir, 'help.css'))
  const english = readFileSync(join(here, 'en/help.html'), 'utf8')
  if (!english.includes('<html lang="en">')) throw new Error('help/en/help.html: the html element must carry lang="en"')
  for (const lang of HELP_LANGUAGES) {
    mkdirSync(join(dir, lang), { recursive: true })
    writeFileSync(join(dir, lang, 'help.html'), english.replace('<html lang="en">', `<html lang="${lang}">`))
  }
  for (const [name, icon, colour] of PICTURES) {
    const svg = readFileSync(join(modules, '@mdi/svg/svg', icon + '.svg'), 'utf8')
    writeFileSync(join(dir, name + '.svg'), svg.replace('<svg ', `<svg fill="${colour}" `))
  }
  await esbuild.build({
    entryPoints: [join(here, 'help.ts')],
    outfile: join(dir, 'help.js'),
    bundle: true,
    format: 'esm',
    target: 'es2022',
    minify: true,
    logLevel: 'warning',
  })

  // The index covers the pages as written; the search interface is the one of our packages,
  // so the copy that the indexer writes beside its index is dropped, and the search runs on the
  // page's thread, so its worker script is dropped too.
  const search = join(dir, 'pagefind')
  const { index, errors } = await pagefind.createIndex({})
  if (!index) throw new Error('search index: ' + errors.join('; '))
  const added = await index.addDirectory({ path: dir })
  if (added.errors.length || added.page_count !== HELP_LANGUAGES.length) {
    throw new Error(`search index: ${added.page_count} pages indexed; ${added.errors.join('; ')}`)
  }
  const written = await index.writeFiles({ outputPath: search })
  if (written.errors.length) throw new Error('search index: ' + written.errors.join('; '))
  await pagefind.close()
  for (const file of readdirSync(search)) {
    if (/^pagefind-(ui|modular-ui|component-ui|highlight|worker)/.test(file)) rmSync(join(search, file), { recursive: true })
  }
  cpSync(join(modules, '@pagefind/default-ui/css/ui.css'), join(search, 'pagefind-ui.css'))
  cpSync(join(here, 'locales.json'), join(search, 'locales.json'))
}
