// The settings dialog opened to painted against its own static markup shown as a modal in the
// same page, and a theme chosen in the settings (1,000 chats, a chat open) to the frame painted
// in its colours against writing the same theme text into the page; order alternated, 15 pairs.
import { afterAll, beforeAll, test } from 'vitest'
import type { Browser } from 'playwright-core'
import { configured, launchBrowser, Session } from '../../tests/ui/harness'
import { ChatFixture } from '../../tests/ui/chats-fixture'
import { median, summary } from './stats'

const RUNS = 15
let browser: Browser
beforeAll(async () => {
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
})

async function mainScreen(chats: number): Promise<Session> {
  const s = await Session.open(browser, { accounts: [[1, configured('alice@example.org')]], selected: 1 })
  ChatFixture.many(chats).install(s.core)
  await s.page.reload()
  await s.page.getByTestId('main-screen').waitFor()
  return s
}

test('settings opened to painted', async () => {
  const s = await mainScreen(20)
  await s.page.keyboard.press('Control+,')
  const dialog = s.page.getByTestId('settings-dialog')
  await dialog.getByTestId('settings-profile').waitFor()
  // the markup without its style attributes (the page's policy refuses them as markup); the
  // icons' variables are set again through the style object, as the interface does
  const markup = await dialog.evaluate(d => {
    const copy = d.cloneNode(true) as HTMLElement
    copy.removeAttribute('open')
    for (const el of [copy, ...copy.querySelectorAll<HTMLElement>('[style]')]) {
      el.dataset.css = el.getAttribute('style') ?? ''
      el.removeAttribute('style')
    }
    return copy.outerHTML
  })
  await s.page.keyboard.press('Escape')
  await dialog.waitFor({ state: 'detached' })

  const openSettings = () =>
    s.page.evaluate(async () => {
      const t = performance.now()
      document.dispatchEvent(new KeyboardEvent('keydown', { key: ',', ctrlKey: true, bubbles: true }))
      await new Promise<void>(resolve => {
        const done = () => document.querySelector('[data-testid="settings-dialog"] [data-testid="settings-profile"]')
        if (done()) return resolve()
        new MutationObserver((_m, o) => done() && (o.disconnect(), resolve())).observe(document.body, { childList: true, subtree: true })
      })
      await document.fonts.ready
      await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))
      return performance.now() - t
    })
  const showStatic = () =>
    s.page.evaluate(async html => {
      const t = performance.now()
      const holder = document.createElement('div')
      holder.innerHTML = html // eslint-disable-line no-unsanitized/property
      document.body.append(holder)
      for (const el of holder.querySelectorAll<HTMLElement>('[data-css]')) el.style.cssText = el.dataset.css ?? ''
      holder.querySelector('dialog')!.showModal()
      await document.fonts.ready
      await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))
      const elapsed = performance.now() - t
      holder.remove()
      return elapsed
    }, markup)
  const app: number[] = []
  const bare: number[] = []
  for (let i = 0; i < RUNS; i++) {
    for (const which of i % 2 ? ['static', 'app'] : ['app', 'static']) {
      if (which === 'static') bare.push(await showStatic())
      else {
        app.push(await openSettings())
        await s.page.keyboard.press('Escape')
        await dialog.waitFor({ state: 'detached' })
      }
    }
  }
  s.expectClean()
  await s.close()
  summary('settings opened to painted vs its static markup as a modal (target ≤ 1.5, under 100 ms)', app, bare)
  console.log(`  settings painted median ${median(app).toFixed(1)} ms`)
})

test('theme choice to painted', async () => {
  const s = await mainScreen(1000)
  await s.page.locator('.chat-list-item[data-chat-id="10"]').click()
  await s.page.locator('#composer-textarea:not([disabled])').waitFor()
  await s.page.keyboard.press('Control+,')
  const dialog = s.page.getByTestId('settings-dialog')
  await dialog.getByTestId('open-appearance').click()
  await dialog.getByTestId('setting-activeTheme').click()
  await s.page.getByTestId('small-select-dialog').waitFor()

  // the radio of a theme clicked, until the page's theme text says it and two frames later
  const choose = (label: string, scheme: 'light' | 'dark') =>
    s.page.evaluate(
      async ([label, scheme]) => {
        const radio = [...document.querySelectorAll<HTMLLabelElement>('[data-testid="small-select-dialog"] label')].find(l => l.textContent === label)!
        const vars = document.getElementById('theme-vars')!
        const t = performance.now()
        radio.click()
        await new Promise<void>(resolve => {
          const done = () => vars.textContent?.includes(`--themeDarkOrLight: ${scheme};`)
          if (done()) return resolve()
          new MutationObserver((_m, o) => done() && (o.disconnect(), resolve())).observe(vars, { childList: true, characterData: true, subtree: true })
        })
        await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))
        return { ms: performance.now() - t, css: vars.textContent ?? '' }
      },
      [label, scheme] as const,
    )
  const write = (css: string) =>
    s.page.evaluate(async css => {
      const vars = document.getElementById('theme-vars')!
      const t = performance.now()
      vars.textContent = css
      await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))
      return performance.now() - t
    }, css)

  const dark = (await choose('Dark Theme', 'dark')).css
  const light = (await choose('Light Theme', 'light')).css
  const app: number[] = []
  const bare: number[] = []
  for (let i = 0; i < RUNS; i++) {
    // each pair goes to the same theme from the other one
    const [label, scheme, css] = i % 2 ? (['Light Theme', 'light', light] as const) : (['Dark Theme', 'dark', dark] as const)
    const back = i % 2 ? dark : light
    if (i % 4 < 2) {
      app.push((await choose(label, scheme)).ms)
      await write(back)
      bare.push(await write(css))
    } else {
      await write(back)
      bare.push(await write(css))
      await write(back)
      await choose(i % 2 ? 'Dark Theme' : 'Light Theme', i % 2 ? 'dark' : 'light')
      app.push((await choose(label, scheme)).ms)
    }
  }
  s.expectClean()
  await s.close()
  summary('theme chosen in the settings to painted vs writing the same theme text (1,000 chats, a chat open; target ≤ 1.3)', app, bare)
})
