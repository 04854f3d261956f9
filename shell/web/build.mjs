// Builds the web interface into html-dist/: the two bundles, the static pages and style
// sheets, the themes, and the generated assets (icons from the icon set, the fonts from
// the system's font packages, the pictures and the incoming-message sound).
import * as esbuild from 'esbuild'
import { cpSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { basename, dirname, join, relative, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { png } from './build-tools/png.mjs'
import { writeClient } from './build-tools/openrpc-client.mjs'
import { mappedCodePoints, unicodeRange } from './build-tools/font-ranges.mjs'
import { buildHelp } from './help/build-help.mjs'
import { buildXdcs } from './xdcs/build-xdcs.mjs'
import { createHash } from 'node:crypto'
import { createRequire } from 'node:module'

const here = dirname(fileURLToPath(import.meta.url))
// --out DIR builds elsewhere than html-dist/; --shell builds the desktop shell's runtime as
// runtime.js in place of the browser one.
const outArg = process.argv.indexOf('--out')
const out = outArg > 0 ? process.argv[outArg + 1] : join(here, 'html-dist')
const watch = process.argv.includes('--watch')
const runtimeEntry = process.argv.includes('--shell') ? 'runtime-korvel/runtime.ts' : 'runtime-browser/runtime.ts'

rmSync(out, { recursive: true, force: true })
mkdirSync(out, { recursive: true })

// --- bundles ----------------------------------------------------------------
// React's files lose their local names as well: nothing logs from inside them, and they are
// most of the first screen's code, which then parses in less than half the bytes. (They are
// CommonJS, each file one function's body, so every name in them is local.)
const minifyReact = {
  name: 'minify-react',
  setup(build) {
    if (watch) return
    build.onLoad({ filter: /[\\/]node_modules[\\/](react|react-dom|scheduler)[\\/].*\.js$/ }, async args => {
      const source = readFileSync(args.path, 'utf8')
      const { code } = await esbuild.transform(source, { loader: 'js', format: 'cjs', minifyIdentifiers: true, sourcefile: args.path, sourcemap: 'inline', target: 'es2022' })
      return { contents: code, loader: 'js' }
    })
  },
}
// esbuild wraps a CommonJS module for each ES module importing it, copying every export onto
// a fresh object: React and its JSX runtime, imported by nearly every file, would be copied a
// hundred and fifty times as the first screen's code loads. Every import of them goes through
// one ES module instead, which takes them once and re-exports their names.
const require = createRequire(import.meta.url)
const reactShared = {
  name: 'react-shared',
  setup(build) {
    build.onResolve({ filter: /^react(\/jsx-runtime)?$/ }, args =>
      args.kind === 'import-statement' && args.namespace !== 'react-shared' ? { path: args.path, namespace: 'react-shared' } : undefined,
    )
    build.onLoad({ filter: /.*/, namespace: 'react-shared' }, args => {
      const names = Object.keys(require(args.path)).filter(n => n !== 'default')
      return {
        contents: `import m from ${JSON.stringify(args.path)}\nexport default m\nexport const { ${names.join(', ')} } = m\n`,
        resolveDir: here,
        loader: 'js',
      }
    })
  },
}
const common = {
  bundle: true,
  plugins: [reactShared, minifyReact],
  format: 'esm',
  target: 'es2022',
  sourcemap: 'linked',
  // identifiers stay: log locations name the calling function without the source maps
  minifyWhitespace: !watch,
  minifySyntax: !watch,
  logLevel: 'warning',
  define: {
    'process.env.NODE_ENV': JSON.stringify(watch ? 'development' : 'production'),
    // the app catalogue is the deployment's (empty until set); the browser target serves only
    // the test host, whose suites answer a reserved, never resolvable address
    __APP_CATALOGUE_URL__: JSON.stringify(process.env.AVELIN_APP_CATALOGUE_URL ?? (process.argv.includes('--shell') ? '' : 'https://apps.avelin.test/')),
    __DESKTOP_SHELL__: JSON.stringify(process.argv.includes('--shell')),
  },
}
// the API client the interface calls, generated from the API's description
await writeClient()

// The interface is split: what the first screen needs is bundle.js and the chunks it imports;
// the main screen, the emoji picker, the voice encoder and the date locales are chunks
// fetched on first use (module scripts of our origin, which the page policy admits).
const split = await esbuild.build({
  ...common,
  entryPoints: { bundle: join(here, 'src/main.tsx') },
  splitting: true,
  outdir: out,
  chunkNames: 'chunks/[name]-[hash]',
  metafile: true,
})
// the chunks a chunk imports, found only once it has arrived: those of bundle.js become part
// of it, those of the main screen part of its chunk (below)
const outputs = Object.fromEntries(Object.entries(split.metafile.outputs).map(([path, o]) => [relative(out, resolve(here, path)), o]))
const importedBy = (root, skip = new Set()) => {
  const found = new Set()
  const visit = file => {
    for (const i of outputs[file].imports) {
      const next = relative(out, resolve(here, i.path))
      if (i.kind === 'import-statement' && !found.has(next) && !skip.has(next)) {
        found.add(next)
        visit(next)
      }
    }
  }
  visit(root)
  return [...found].sort()
}
const firstChunks = importedBy('bundle.js')
const first = new Set(firstChunks)
// Libraries and code of later screens only: a static import that pulls one into the first
// screen's code (a dialog imported directly rather than through its lazy entry, a barrel or a
// hook that brings a chat's code along, say) fails the build, as the first start would fetch
// and evaluate it for nothing. Of the date library only the English locale, the fallback the
// start sets before the first screen, belongs there; the QR handling and the chat's state come
// after a user's action or a link.
const laterOnly = /node_modules\/(react-zoom-pan-pinch|@tanstack\/virtual-core|emoji-mart|@emoji-mart\/data|@breezystack\/lamejs)\/|node_modules\/date-fns\/(?!locale\/)|^src\/(message-list\/|chat\/ChatContext|hooks\/useProcessQr|composer\/draft)/
for (const file of ['bundle.js', ...firstChunks]) {
  const found = Object.keys(outputs[file].inputs).find(i => laterOnly.test(i))
  if (found) throw new Error(`the first screen's code includes ${found}: import its user lazily, or what it needs from a narrower module`)
}
const mainScreenChunk = Object.keys(outputs).find(f => /^chunks\/MainScreen-\w+\.js$/.test(f))
if (!mainScreenChunk) throw new Error('the main screen chunk was not found')
// a chunk the date locales import stays a file of its own: the start loads the language's
// locale before the first screen, the main screen's code only once it is needed
const dateLocales = Object.keys(outputs).filter(f => /node_modules\/date-fns\/locale\//.test(outputs[f].entryPoint ?? ''))
const beforeFirstScreen = new Set(dateLocales.flatMap(f => importedBy(f, first)))
const mainScreenChunks = importedBy(mainScreenChunk, new Set([...first, ...beforeFirstScreen]))
const mainScreen = new Set(mainScreenChunks)
const separate = importedBy(mainScreenChunk, first).filter(c => !mainScreen.has(c))

// The chunks a file imports always come with it, so they become part of it: the first
// screen's code is one request instead of one for each of them (the page's host serves each
// request in turn), and so is the main screen's, asked once the account to open is known to
// be configured. A chunk fetched later takes what it shares with them from the merged file,
// where each merged chunk's exports carry the chunk's id; a merged file is one module for the
// page, so the state in it is one.
const mergedName = (chunk, name) => `${chunk.replace(/^chunks\/chunk-(\w+)\.js$/, 'c_$1')}_${name}`
const mergedInto = chunk => (first.has(chunk) ? 'bundle.js' : mainScreen.has(chunk) ? mainScreenChunk : null)
const reexports = chunks => chunks.map(c => `export { ${outputs[c].exports.map(n => `${n} as ${mergedName(c, n)}`).join(', ')} } from "./${c}"`)
// a dynamic import keeps pointing at its file, from where its importer now is
const lazyExternal = (args, from) => ({ path: './' + relative(from, resolve(args.resolveDir, args.path)).replaceAll('\\', '/'), external: true })
const fromChunks = file => (dirname(file) === 'chunks' ? './' : '../') + basename(file)
// imports of chunks merged elsewhere take them from the merged file (`making`: the file being made)
const fromMerged = making => ({
  name: 'shared-from-merged',
  setup(b) {
    b.onResolve({ filter: /.*/ }, args => {
      if (args.kind === 'entry-point') return undefined
      if (args.namespace === 'merged') return { path: args.path, external: true }
      if (args.kind === 'dynamic-import') return lazyExternal(args, join(out, 'chunks'))
      const target = relative(out, resolve(args.resolveDir, args.path))
      const into = mergedInto(target)
      if (making && (target === making || into === making)) return undefined
      if (into) return { path: target, namespace: 'merged' }
      return { path: args.path, external: true }
    })
    b.onLoad({ filter: /.*/, namespace: 'merged' }, args => ({
      contents: `export { ${outputs[args.path].exports.map(n => `${mergedName(args.path, n)} as ${n}`).join(', ')} } from "${fromChunks(mergedInto(args.path))}"`,
      loader: 'js',
    }))
  },
})
await esbuild.build({
  ...common,
  stdin: {
    contents: ['import "./bundle.js"', ...reexports(firstChunks)].join('\n'),
    resolveDir: out,
    sourcefile: 'first-screen.js',
  },
  outfile: join(out, 'bundle.js'),
  allowOverwrite: true,
  plugins: [{ name: 'lazy-stays', setup: b => b.onResolve({ filter: /.*/ }, args => (args.kind === 'dynamic-import' ? lazyExternal(args, out) : undefined)) }],
})
const mainExports = outputs[mainScreenChunk].exports
await esbuild.build({
  ...common,
  stdin: {
    contents: [`export { ${mainExports.join(', ')} } from "./${mainScreenChunk}"`, ...reexports(mainScreenChunks)].join('\n'),
    resolveDir: out,
    sourcefile: 'main-screen.js',
  },
  outfile: join(out, mainScreenChunk),
  allowOverwrite: true,
  plugins: [fromMerged(mainScreenChunk)],
})
const later = Object.keys(outputs).filter(f => f.endsWith('.js') && f !== 'bundle.js' && f !== mainScreenChunk && !first.has(f) && !mainScreen.has(f))
if (later.some(f => dirname(f) !== 'chunks')) throw new Error('a chunk outside chunks/: its imports of the merged files would be wrong')
await esbuild.build({
  ...common,
  entryPoints: later.map(f => join(out, f)),
  outdir: join(out, 'chunks'),
  entryNames: '[name]',
  allowOverwrite: true,
  plugins: [fromMerged(null)],
})
for (const c of mainScreenChunks) for (const f of [c, c + '.map']) rmSync(join(out, f), { force: true })
for (const c of firstChunks) for (const f of [c, c + '.map']) rmSync(join(out, f), { force: true })
await esbuild.build({ ...common, entryPoints: [join(here, runtimeEntry)], outfile: join(out, 'runtime.js') })
// the QR decoder's worker, a file of its own: the page's policy admits workers of our origin only
await esbuild.build({ ...common, format: 'iife', entryPoints: [join(here, 'src/dialogs/qr/decoder-worker.ts')], outfile: join(out, 'qr-decoder.js') })

// --- style texts inserted at run time ----------------------------------------------------
// The zoom-and-pan component inserts its style sheet as an inline style element. The page
// policy admits exactly that text by its hash: the packer and the test host read the hash
// sources, one a line, from inline-style-hashes.txt.
function zoomPanStyleText() {
  const source = readFileSync(join(here, 'node_modules/react-zoom-pan-pinch/dist/index.esm.js'), 'utf8')
  const found = [...source.matchAll(/^var (css_\w+) = ("(?:[^"\\]|\\.)*");$/gm)]
  if (found.length !== 1 || !source.includes(`styleInject(${found[0][1]});`)) {
    throw new Error('react-zoom-pan-pinch: its inserted style text was not found; the page policy needs its hash')
  }
  return JSON.parse(found[0][2])
}
const styleHash = text => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`
writeFileSync(join(out, 'inline-style-hashes.txt'), styleHash(zoomPanStyleText()) + '\n')

// --- static files -------------------------------------------------------------
cpSync(join(here, 'static'), out, { recursive: true })
// the app interface script, one script with the page's rules for media that it imports
await esbuild.build({ entryPoints: [join(here, 'static/webxdc/webxdc.js')], outfile: join(out, 'webxdc/webxdc.js'), bundle: true, format: 'iife', target: 'es2022', logLevel: 'warning', allowOverwrite: true })
for (const page of ['korvel_main.html', 'main.html']) {
  const path = join(out, page)
  const html = readFileSync(path, 'utf8')
  const later = `<meta name="main-screen-chunks" content="${separate.map(c => `./${c}`).join(' ')}" />\n    `
  if (!html.includes('<title>')) throw new Error(`${page}: no title to put the main screen's chunk names before`)
  writeFileSync(path, html.replace('<title>', later + '<title>'))
}
const normalize = readFileSync(join(here, 'node_modules/normalize.css/normalize.css'), 'utf8')
writeFileSync(join(out, 'main.css'), normalize + '\n' + readFileSync(join(here, 'static/main.css'), 'utf8'))
cpSync(join(here, 'node_modules/source-map-support/browser-source-map-support.js'), join(out, 'browser-source-map-support.js'))

// --- icons: our names for icons of the icon set -------------------------------------
const ICONS = {
  apps: 'apps', 'arrow-left': 'arrow-left', 'audio-muted': 'volume-off', bell: 'bell', blocked: 'cancel',
  'bookmark-filled': 'bookmark', 'brightness-6': 'brightness-6', 'chevron-left': 'chevron-left',
  'chevron-right': 'chevron-right', 'code-tags': 'code-tags', copy: 'content-copy', cross: 'close',
  devices: 'devices', download: 'download', edit: 'pencil', email: 'email', favorite: 'star', forum: 'forum',
  'icon-archive': 'archive', image: 'image', image_outline: 'image-outline', info: 'information-outline',
  'lead-pencil': 'lead-pencil', link: 'link-variant', map: 'map', minus: 'minus', more: 'dots-horizontal',
  more_vert: 'dots-vertical', navigate_next: 'chevron-right', open_in_new: 'open-in-new', palette: 'palette',
  paperclip: 'paperclip', 'person-filled': 'account', person: 'account-outline', phone: 'phone', plus: 'plus',
  qr: 'qrcode', question_mark: 'help', reaction: 'emoticon-happy-outline', 'rotate-right': 'rotate-right',
  schedule: 'clock-outline', sell: 'tag-outline', server: 'server', settings: 'cog', swap_hor: 'swap-horizontal',
  swap_vert: 'swap-vertical', 'test-tube': 'test-tube', trash: 'delete', 'upload-file': 'file-upload',
  pin: 'pin', send: 'send', 'chevron-down': 'chevron-down', 'check': 'check', 'check-all': 'check-all', 'alert-circle': 'alert-circle', microphone: 'microphone', stop: 'stop', hourglass: 'timer-sand', 'bell-off': 'bell-off', power: 'power',
}
mkdirSync(join(out, 'images/icons'), { recursive: true })
for (const [name, source] of Object.entries(ICONS)) {
  cpSync(join(here, 'node_modules/@mdi/svg/svg', source + '.svg'), join(out, 'images/icons', name + '.svg'))
}
// the app picker's category pictures
for (const [name, source] of [['home', 'home-variant'], ['tool', 'tools'], ['game', 'gamepad-variant']]) {
  cpSync(join(here, 'node_modules/@mdi/svg/svg', source + '.svg'), join(out, 'images', name + '.svg'))
}

// --- fonts from the Debian font packages ----------------------------------------------
const FONTS = [
  ['/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf', 'Roboto', 400, 'normal'],
  ['/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Italic.ttf', 'Roboto', 400, 'italic'],
  ['/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Light.ttf', 'Roboto', 300, 'normal'],
  ['/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-LightItalic.ttf', 'Roboto', 300, 'italic'],
  ['/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Medium.ttf', 'Roboto', 500, 'normal'],
  ['/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-MediumItalic.ttf', 'Roboto', 500, 'italic'],
  ['/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Bold.ttf', 'Roboto', 700, 'normal'],
  ['/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-BoldItalic.ttf', 'Roboto', 700, 'italic'],
  // 11 MB: fetched only for text with one of its emoji (unicode-range below), never for the
  // digits, "#" and "*" it also maps
  ['/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf', 'NotoEmoji', 400, 'normal', 0xa9],
  ['/usr/share/fonts/truetype/noto/NotoMono-Regular.ttf', 'NotoMono', 400, 'normal'],
]
mkdirSync(join(out, 'fonts'), { recursive: true })
let fontsCss = ''
for (const [path, family, weight, style, rangeFrom] of FONTS) {
  if (!existsSync(path)) throw new Error(`font ${path} is missing: install the packages in scripts/packages/ui.txt`)
  const file = path.split('/').pop()
  cpSync(path, join(out, 'fonts', file))
  const range = rangeFrom === undefined ? '' : `  unicode-range: ${unicodeRange(mappedCodePoints(path), rangeFrom)};\n`
  fontsCss += `@font-face {\n  font-family: ${family};\n  src: url("./${file}") format("truetype");\n  font-weight: ${weight};\n  font-style: ${style};\n  font-display: block;\n${range}}\n`
}
writeFileSync(join(out, 'fonts/fonts.css'), fontsCss)

// --- the boot pages' style sheets and classic scripts, one file of each ------------------
// The pages list their sheets and scripts one by one (the order is the cascade's and the
// evaluation's); the page loads each as a request of its own, which the page's host answers
// with a round trip through the engine's processes, and a page's scripts wait for every sheet
// before them. Each page then links one sheet and one classic script made of them in that
// order, the sheets' addresses made relative to the page. The files stay for the pages that
// link one of them (the help pages, the HTML mail view).
const bootFiles = new Map()
const sheetText = href => {
  const css = readFileSync(join(out, href), 'utf8')
  if (/@import|@charset/.test(css)) throw new Error(`${href}: a joined sheet cannot keep an @import or @charset`)
  // a relative address in a sheet of a folder names the file from that folder
  const dir = dirname(href)
  return dir === '.' ? css : css.replace(/url\((["']?)(?![a-z]+:|\/|#)([^"')]+)\1\)/g, (_, q, path) => `url(${q}./${join(dir, path)}${q})`)
}
// each script ends its statements itself: the next may begin with a parenthesis
const scriptText = src => readFileSync(join(out, src), 'utf8') + '\n;'
for (const page of ['korvel_main.html', 'main.html']) {
  let html = readFileSync(join(out, page), 'utf8')
  for (const [file, pattern, text] of [
    ['boot.css', /^ *<link rel="stylesheet" href="([^"]+)" \/>\n/gm, sheetText],
    ['boot.js', /^ *<script src="([^"]+)"><\/script>\n/gm, scriptText],
  ]) {
    const found = [...html.matchAll(pattern)]
    if (found.length < 2) throw new Error(`${page}: fewer than two files to join into ${file}`)
    const content = found.map(m => text(m[1])).join('\n')
    if (bootFiles.has(file) && bootFiles.get(file) !== content) throw new Error(`${page}: its ${file} differs from the other page's`)
    bootFiles.set(file, content)
    // the first one's place links the joined file, the others go
    html = found.reduce((h, m, i) => h.replace(m[0], i ? '' : m[0].replace(m[1], './' + file)), html)
  }
  writeFileSync(join(out, page), html)
}
for (const [file, content] of bootFiles) writeFileSync(join(out, file), content)

// --- generated pictures and sound ---------------------------------------------------
// a blue gradient with a white speech bubble
const bubble = size => (x, y) => {
  const s = size / 320
  const dx = (x / s - 160) / 110, dy = (y / s - 150) / 80
  const tx = x / s, ty = y / s
  const tail = tx >= 110 && tx <= 150 && ty >= 210 && ty <= 250 && tx - 110 >= ty - 210
  if (dx * dx + dy * dy <= 1 || tail) {
    for (const cx of [120, 160, 200]) if ((tx - cx) ** 2 + (ty - 150) ** 2 <= 144) return [66, 165, 245, 255]
    return [250, 250, 250, 255]
  }
  return [30 + (x * 40) / size, 90 + (y * 80) / size, 200 + ((x + y) * 40) / (2 * size), 255]
}
writeFileSync(join(out, 'images/intro1.png'), png(320, 320, bubble(320)))
writeFileSync(join(out, 'images/account_deletion_background.png'), png(64, 64, (x, y) => [60 + y, 40 + x / 2, 50, 255]))
const icon = png(32, 32, bubble(32))
const icoHeader = Buffer.alloc(22)
icoHeader.writeUInt16LE(0, 0)
icoHeader.writeUInt16LE(1, 2)
icoHeader.writeUInt16LE(1, 4)
icoHeader.set([32, 32, 0, 0], 6)
icoHeader.writeUInt16LE(1, 10)
icoHeader.writeUInt16LE(32, 12)
icoHeader.writeUInt32LE(icon.length, 14)
icoHeader.writeUInt32LE(22, 18)
writeFileSync(join(out, 'images/avelin.ico'), Buffer.concat([icoHeader, icon]))
writeFileSync(join(out, 'images/avelin.png'), png(64, 64, bubble(64)))
// the tray shows the same logo; with unread messages a red dot at its top right
mkdirSync(join(out, 'images/tray'), { recursive: true })
writeFileSync(join(out, 'images/tray/avelin.png'), png(64, 64, bubble(64)))
const unreadDot = (x, y) => (x - 50) ** 2 + (y - 14) ** 2 <= 144
writeFileSync(join(out, 'images/tray/avelin-unread.png'), png(64, 64, (x, y) => (unreadDot(x, y) ? [229, 57, 53, 255] : bubble(64)(x, y))))

// a short soft two-tone chime, 16-bit mono PCM
const rate = 22050, seconds = 0.25, samples = Math.floor(rate * seconds)
const wav = Buffer.alloc(44 + samples * 2)
wav.write('RIFF', 0); wav.writeUInt32LE(36 + samples * 2, 4); wav.write('WAVE', 8); wav.write('fmt ', 12)
wav.writeUInt32LE(16, 16); wav.writeUInt16LE(1, 20); wav.writeUInt16LE(1, 22); wav.writeUInt32LE(rate, 24)
wav.writeUInt32LE(rate * 2, 28); wav.writeUInt16LE(2, 32); wav.writeUInt16LE(16, 34); wav.write('data', 36)
wav.writeUInt32LE(samples * 2, 40)
for (let i = 0; i < samples; i++) {
  const t = i / rate
  const f = t < seconds / 2 ? 880 : 1320
  const envelope = Math.min(1, t * 50) * Math.exp(-t * 10)
  wav.writeInt16LE(Math.round(Math.sin(2 * Math.PI * f * t) * envelope * 12000), 44 + i * 2)
}
mkdirSync(join(out, 'audio'), { recursive: true })
writeFileSync(join(out, 'audio/sound_in.wav'), wav)

// --- the help pages with their search, and the embedded apps -------------------------
await buildHelp(out)
await buildXdcs(out)

console.log('built', out)
