// First screen and JSON-RPC round trips in the browser, each against its bare baseline in
// the same run, order alternated, 15 pairs.
import { afterAll, beforeAll, test } from 'vitest'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import type { Browser } from 'playwright-core'
import { fresh, launchBrowser, MARK, outputDir, Session } from '../../tests/ui/harness'
import { distDir } from '../../tests/ui/host'
import { bundleTestPage } from '../../tests/ui/fixtures/build'
import { alternate, median, summary } from './stats'

const RUNS = 15
const staticDir = join(outputDir, 'bench-static')
let browser: Browser

// a copy of the welcome dialog's markup, on the boot page's style sheets and fonts, no script;
// and the same page with the markup rendered by React alone (react-floor.tsx), nothing else
async function writeStaticWelcome(markup: string) {
  mkdirSync(staticDir, { recursive: true })
  const theme = readFileSync(join(distDir, 'themes/light.css'), 'utf8')
  writeFileSync(join(staticDir, 'light.css'), theme)
  // the width our page sets through the style object, a rule of the page here: its policy
  // refuses style attributes
  const width = /^<dialog[^>]* style="width: ([^;"]+);?"/.exec(markup)?.[1]
  const bare = markup.replace(/ style="[^"]*"/, '')
  const page = readFileSync(join(distDir, 'korvel_main.html'), 'utf8')
    .replace(/<script[^>]*><\/script>\s*/g, '')
    .replace(/<link rel="modulepreload"[^>]*>\s*/g, '')
    .replace(
      '<style id="theme-vars" nonce="__KORVEL_STYLE_NONCE__"></style>',
      `<link rel="stylesheet" href="./gallery/light.css" />${width ? `<style nonce="__KORVEL_STYLE_NONCE__">.welcome-dialog { width: ${width}; }</style>` : ''}`,
    )
  writeFileSync(join(staticDir, 'gallery.html'), page.replace('<div id="root"></div>', `<div id="root">${bare}</div>`))
  const data = JSON.stringify(bare).replaceAll('</', '<\\/')
  writeFileSync(
    join(staticDir, 'react-floor.html'),
    // (served under gallery/, its links taken from the root as the static page's are)
    page
      .replace('<head>', '<head>\n    <base href="/" />')
      .replace('<div id="root"></div>', `<div id="root"></div><script type="application/json" id="welcome-markup">${data}</script><script type="module" src="./gallery/react-floor.js"></script>`),
  )
  // minified as our bundles are
  await bundleTestPage(join(import.meta.dirname, 'react-floor.tsx'), join(staticDir, 'react-floor.js'), { minify: true })
}

// time from navigation start until the welcome dialog is on screen with its fonts
// (told by a console mark, so that the driver evaluates nothing in a page still starting)
const PAINTED = `
  new MutationObserver((_m, observer) => {
    const d = document.querySelector('.welcome-dialog')
    if (!d) return
    observer.disconnect()
    document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => console.debug(${JSON.stringify(MARK)} + performance.now()))))
  }).observe(document, { childList: true, subtree: true })
`

beforeAll(async () => {
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
})

async function appRun(): Promise<{ painted: number; ready: number }> {
  const s = await Session.open(browser, { accounts: [[1, fresh()]], selected: 1, galleryDir: staticDir, initScript: PAINTED })
  const painted = Number(await s.nextMark())
  const ready = s.host.timeOf('ui_ready')
  await s.close()
  return { painted, ready }
}

async function staticRun(page: 'gallery.html' | 'gallery/react-floor.html' = 'gallery.html'): Promise<number> {
  const s = await Session.open(browser, { page, galleryDir: staticDir, initScript: PAINTED })
  const painted = Number(await s.nextMark())
  s.expectClean()
  await s.close()
  return painted
}

test('first screen', async () => {
  const s = await Session.open(browser, { accounts: [[1, fresh()]], selected: 1 })
  const dialog = s.page.locator('.welcome-dialog')
  await dialog.waitFor()
  await s.page.getByTestId('create-instant-account').waitFor()
  await writeStaticWelcome((await dialog.evaluate(d => d.outerHTML)).replace('<dialog ', '<dialog open '))
  await s.close()

  const app: number[] = []
  const ready: number[] = []
  const bare: number[] = []
  const floor: number[] = []
  for (let i = 0; i < RUNS; i++) {
    const order = i % 2 ? ['static', 'floor', 'app'] : ['app', 'floor', 'static']
    for (const which of order) {
      if (which === 'app') {
        const r = await appRun()
        app.push(r.painted)
        ready.push(r.ready)
      } else if (which === 'floor') floor.push(await staticRun('gallery/react-floor.html'))
      else bare.push(await staticRun())
    }
  }
  summary('load to the painted welcome dialog vs the static page (target ≤ 1.6 and ≤ 400 ms over)', app, bare)
  console.log(`  painted median ${(median(app) - median(bare)).toFixed(0)} ms over the static page; ui_ready median ${median(ready).toFixed(0)} ms after the page request`)
  summary('  for comparison, React alone rendering the same markup vs the static page', floor, bare)
  summary('  our page vs React alone rendering the same markup', app, floor)
})

test('1,000 requests', async () => {
  const s = await Session.open(browser, { accounts: [[1, fresh()]], selected: 1, runConfig: { dev_mode: true } })
  await s.page.getByTestId('welcome-dialog').waitFor()
  const client: number[] = []
  const raw: number[] = []
  const viaClient = () =>
    s.page.evaluate(async () => {
      const rpc = (window as any).exp.rpc
      const t = performance.now()
      await Promise.all(Array.from({ length: 1000 }, () => rpc.getAllAccountIds()))
      return performance.now() - t
    })
  const viaSocket = () =>
    s.page.evaluate(async () => {
      const ws = new WebSocket(location.origin.replace('http', 'ws') + '/jsonrpc')
      await new Promise(r => ws.addEventListener('open', r, { once: true }))
      const t = performance.now()
      const done = new Promise<void>(resolve => {
        let answers = 0
        ws.addEventListener('message', () => {
          if (++answers === 1000) resolve()
        })
      })
      for (let id = 1; id <= 1000; id++) ws.send(JSON.stringify({ jsonrpc: '2.0', id: 1e6 + id, method: 'get_all_account_ids', params: [] }))
      await done
      const elapsed = performance.now() - t
      ws.close()
      return elapsed
    })
  await viaClient()
  await viaSocket()
  const timed = await alternate(RUNS, viaClient, viaSocket)
  client.push(...timed.candidate)
  raw.push(...timed.baseline)
  await s.close()
  summary('1,000 requests through BackendRemote.rpc vs raw sends on a socket of the same endpoint (target ≤ 1.2)', client, raw)
})
