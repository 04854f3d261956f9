// The connectivity dialog against the scripted core: the core's report shows styled in its frame
// under the page's strict policy, nothing in it runs, and it is read again on a change.
import { afterAll, beforeAll, expect, test } from 'vitest'
import type { Browser } from 'playwright-core'
import { configured, launchBrowser, Session } from './harness'

let browser: Browser
beforeAll(async () => {
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
})

// a report with a style sheet, a style attribute and three ways of running script
const report = (word: string) => `<!DOCTYPE html><html><head><meta charset="UTF-8"/>
<style>.state { color: rgb(0, 128, 0); } h3 { margin: 4px 0; }</style></head>
<body><h3>Incoming messages</h3><ul><li><span class="state">${word}</span>
<span style="font-weight: 700; text-decoration: underline">alice@example.org</span></li></ul>
<script>parent.__canary = 'script'</script>
<svg onload="parent.__canary = 'handler'" width="10" height="10"></svg>
<a href="javascript:parent.__canary = 'link'">link</a></body></html>`

test('shows the report styled in a script-less frame, re-reads it on a change, closes from outside', async () => {
  const s = await Session.open(browser, { accounts: [[1, configured('alice@example.org')]], selected: 1 })
  try {
    let html = report('Connected')
    s.core.handlers.set('get_connectivity_html', () => html)
    await s.page.getByTestId('main-screen').waitFor()
    await s.host.eventsReady()
    s.host.sendEvent({ event: 'showSettingsDialog' })
    await s.page.getByTestId('open-connectivity').click()
    const dialog = s.page.getByTestId('connectivity-dialog')
    // read from the page: the frame has no scripts, so the test's own cannot run inside it
    const showing = (text: string) =>
      s.page.waitForFunction(
        t => !!document.querySelector<HTMLIFrameElement>('[data-testid="connectivity-frame"]')?.contentDocument?.body?.textContent?.includes(t),
        text,
      )
    await showing('Connected')

    expect(await dialog.locator('iframe').getAttribute('sandbox')).toBe('allow-same-origin')
    const look = await s.page.evaluate(() => {
      const body = document.querySelector<HTMLIFrameElement>('[data-testid="connectivity-frame"]')!.contentDocument!.body
      const css = (sel: string) => getComputedStyle(body.querySelector(sel)!)
      return {
        state: css('.state').color,
        weight: css('span:not(.state)').fontWeight,
        underline: css('span:not(.state)').textDecorationLine,
        background: getComputedStyle(body.ownerDocument.documentElement).backgroundColor,
      }
    })
    const themeBackground = await s.page.evaluate(() => {
      const probe = document.createElement('div')
      probe.style.background = 'var(--bgPrimary)'
      document.body.append(probe)
      const colour = getComputedStyle(probe).backgroundColor
      probe.remove()
      return colour
    })
    expect(look).toEqual({ state: 'rgb(0, 128, 0)', weight: '700', underline: 'underline', background: themeBackground })
    await s.page.evaluate(() => document.querySelector<HTMLIFrameElement>('[data-testid="connectivity-frame"]')!.contentDocument!.querySelector('a')!.click())
    expect(await s.page.evaluate(() => (window as { __canary?: string }).__canary)).toBeUndefined()
    expect(await dialog.boundingBox().then(b => b!.height)).toBeGreaterThan(320)

    await s.shoot('connectivity-dialog')
    const reads = s.core.requests('get_connectivity_html').length
    html = report('Connecting…')
    s.core.pushEvent(1, { kind: 'ConnectivityChanged' })
    await showing('Connecting…')
    expect(s.core.requests('get_connectivity_html').length).toBeGreaterThan(reads)
    expect(await s.page.evaluate(() => (window as { __canary?: string }).__canary)).toBeUndefined()

    await s.page.mouse.click(5, 5)
    await dialog.waitFor({ state: 'detached' })
    s.expectClean()
  } finally {
    await s.close()
  }
})
