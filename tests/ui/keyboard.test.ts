// Keyboard rules, menus, lists, themes and right-to-left layout, on the first screens and
// on a page of the shared components.
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import type { Browser } from 'playwright-core'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { fresh, launchBrowser, Session, type SessionOptions } from './harness'
import { buildGallery, galleryDir } from './fixtures/build'
import { distDir } from './host'

let browser: Browser
beforeAll(async () => {
  await buildGallery()
  browser = await launchBrowser()
})
afterAll(async () => {
  await browser?.close()
})

async function withSession(options: SessionOptions, body: (s: Session) => Promise<void>) {
  const session = await Session.open(browser, { galleryDir, ...options })
  try {
    await body(session)
    session.expectClean()
  } finally {
    await session.close()
  }
}

const gallery = (body: (s: Session) => Promise<void>) =>
  withSession({ page: 'gallery.html', accounts: [[1, fresh()]], selected: 1 }, async s => {
    await s.page.getByTestId('menu-button').waitFor()
    await body(s)
  })

const focusedTestId = (s: Session) => s.page.evaluate(() => document.activeElement?.getAttribute('data-testid') ?? document.activeElement?.id ?? '')

describe('tab order', () => {
  test('Tab on the login screen follows the visual order', async () => {
    await withSession({ accounts: [[1, fresh()]], selected: 1 }, async s => {
      await s.page.getByTestId('alternative-logins').waitFor()
      await s.page.evaluate(() => avelinHarness.services.changeScreen!('login'))
      await s.page.getByTestId('login-dialog').waitFor()
      await s.page.getByRole('button', { name: 'More Options' }).click()
      await s.page.locator('#smtpPort').waitFor({ state: 'visible' })
      // with an address the login button takes the focus too
      await s.page.locator('#addr').fill('alice@example.org')
      await s.page.locator('#addr').focus()
      const positions: { id: string; top: number; left: number }[] = []
      for (let i = 0; i < 15; i++) {
        positions.push(
          await s.page.evaluate(async () => {
            await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))
            const el = document.activeElement as HTMLElement
            // positions relative to the dialog's content, which scrolls as a whole
            const dialog = el.closest('.av-dialog')!
            const body = dialog.querySelector('.av-dialog-body')!
            const inBody = body.contains(el)
            const r = el.getBoundingClientRect()
            const top = inBody ? r.top - body.firstElementChild!.getBoundingClientRect().top : 1e6 + r.top
            return { id: el.id || el.textContent || el.tagName, top, left: r.left }
          }),
        )
        await s.page.keyboard.press('Tab')
      }
      const ids = positions.map(p => p.id)
      expect(ids).toEqual([
        'addr', 'password', 'More Options', 'imapUser', 'imapServer', 'imapPort', 'imapSecurity',
        'smtpUser', 'smtpPassword', 'smtpServer', 'smtpPort', 'smtpSecurity', 'certificateChecks', 'Cancel', 'Log In',
      ])
      // each stop is below, or on the same line to the right of, the one before
      for (let i = 1; i < positions.length; i++) {
        const [a, b] = [positions[i - 1], positions[i]]
        expect(b.top > a.top + 1 || (Math.abs(b.top - a.top) < 2 && b.left > a.left), `${a.id} ${a.top} → ${b.id} ${b.top}`).toBe(true)
      }
    })
  })
})

describe('dialog closing rules', () => {
  test('an alert closes by its button with the focus back on its opener, by Escape and by a click outside, not by a click inside', async () => {
    await gallery(async s => {
      // closed by its own button, the focus goes back to where the dialog was opened from
      await s.page.getByTestId('open-alert').focus()
      await s.page.keyboard.press('Enter')
      await s.page.getByTestId('alert-dialog').getByRole('button', { name: 'OK' }).focus()
      await s.page.keyboard.press('Enter')
      await s.page.getByTestId('alert-dialog').waitFor({ state: 'detached' })
      expect(await focusedTestId(s)).toBe('open-alert')

      await s.page.getByTestId('open-alert').click()
      const alert = s.page.getByTestId('alert-dialog')
      await alert.waitFor()
      await s.page.keyboard.press('Escape')
      await alert.waitFor({ state: 'detached' })
      await s.page.getByTestId('open-alert').click()
      await alert.waitFor()
      const box = (await alert.boundingBox())!
      await s.page.mouse.click(box.x + box.width / 2, box.y + box.height / 2)
      expect(await alert.isVisible()).toBe(true)
      await s.page.mouse.click(5, 5)
      await alert.waitFor({ state: 'detached' })
    })
  })

  test('the first-start welcome dialog ignores outside clicks', async () => {
    await withSession({}, async s => {
      const dialog = s.page.getByTestId('welcome-dialog')
      await dialog.waitFor()
      await s.page.mouse.click(5, 5)
      await s.page.keyboard.press('Escape')
      expect(await dialog.isVisible()).toBe(true)
      expect(s.core.requests('remove_account')).toHaveLength(0)
    })
  })
})

describe('context menus', () => {
  test('arrows wrap and skip separators, submenus open and close by arrows, Escape closes', async () => {
    await gallery(async s => {
      await s.page.getByTestId('menu-button').click()
      const menu = s.page.locator('.av-context-menu')
      await menu.first().waitFor()
      expect(await focusedTestId(s)).toBe('menu-copy')
      await s.page.keyboard.press('ArrowDown')
      expect(await focusedTestId(s)).toBe('menu-move')
      // the item the arrows reached shows the focus ring, not only the faint hover shade
      expect(await s.page.getByTestId('menu-move').evaluate(el => getComputedStyle(el).outlineStyle)).toBe('solid')
      await s.page.keyboard.press('ArrowDown')
      await s.page.keyboard.press('ArrowDown')
      expect(await focusedTestId(s)).toBe('menu-copy')
      await s.page.keyboard.press('ArrowUp')
      expect(await focusedTestId(s)).toBe('menu-delete')
      await s.page.keyboard.press('ArrowUp')
      await s.page.keyboard.press('ArrowRight')
      await expect.poll(() => focusedTestId(s)).toBe('menu-archive')
      expect(await menu.count()).toBe(2)
      expect(await s.page.getByTestId('menu-move').getAttribute('aria-expanded')).toBe('true')
      await s.axe()
      await s.shoot('context-menu-submenu')
      await s.page.keyboard.press('ArrowDown')
      expect(await focusedTestId(s)).toBe('menu-pinned')
      await s.page.keyboard.press('ArrowLeft')
      await expect.poll(() => focusedTestId(s)).toBe('menu-move')
      expect(await menu.count()).toBe(1)
      await s.page.keyboard.press('Escape')
      await menu.first().waitFor({ state: 'detached' })
      expect(await s.page.evaluate(() => (window as any).__picked)).toEqual([])
    })
  })

  test('choosing an item closes the menu first and runs its action; a click outside only closes', async () => {
    await gallery(async s => {
      await s.page.getByTestId('menu-button').click()
      await s.page.getByTestId('menu-move').hover()
      await s.page.getByTestId('menu-pinned').click()
      await s.page.locator('.av-context-menu').first().waitFor({ state: 'detached' })
      expect(await s.page.evaluate(() => (window as any).__picked)).toEqual(['pinned'])
      await s.page.getByTestId('menu-button').click()
      await s.page.mouse.click(700, 550)
      await s.page.locator('.av-context-menu').first().waitFor({ state: 'detached' })
      expect(await s.page.evaluate(() => avelinHarness.services.contextMenuActive)).toBe(false)
    })
  })

  test('the menu key opens the menu at the centre of the focused element', async () => {
    await gallery(async s => {
      const button = s.page.getByTestId('menu-button')
      await button.focus()
      await s.page.keyboard.press('ContextMenu')
      const menu = s.page.locator('.av-context-menu').first()
      await menu.waitFor()
      const b = (await button.boundingBox())!
      const m = (await menu.boundingBox())!
      expect(Math.abs(m.x - (b.x + b.width / 2))).toBeLessThan(2)
      expect(Math.abs(m.y - (b.y + b.height / 2))).toBeLessThan(2)
    })
  })

  test('a menu opened near the bottom right corner opens to the upper left', async () => {
    await gallery(async s => {
      const button = s.page.getByTestId('menu-button')
      await button.evaluate(el => {
        el.style.position = 'fixed'
        el.style.right = '0'
        el.style.bottom = '0'
      })
      const b = (await button.boundingBox())!
      // inside the rounded corner
      await s.page.mouse.click(b.x + b.width - 12, b.y + b.height - 12, { button: 'right' })
      const m = (await s.page.locator('.av-context-menu').first().boundingBox())!
      expect(m.x + m.width).toBeLessThanOrEqual(b.x + b.width)
      expect(m.y + m.height).toBeLessThanOrEqual(b.y + b.height)
    })
  })
})

describe('roving list and select-all', () => {
  test('one tab stop; arrows move without wrapping, Home and End jump, disabled items are skipped', async () => {
    await gallery(async s => {
      await s.page.getByTestId('item-one').focus()
      const tabbable = await s.page.$$eval('.roving-item', els => els.map(e => (e as HTMLElement).tabIndex))
      expect(tabbable).toEqual([0, -1, -1, -1, -1])
      const steps: [string, string][] = [
        ['ArrowUp', 'item-one'],
        ['ArrowDown', 'item-two'],
        ['ArrowDown', 'item-four'],
        ['End', 'item-five'],
        ['ArrowDown', 'item-five'],
        ['Home', 'item-one'],
      ]
      for (const [key, expected] of steps) {
        await s.page.keyboard.press(key)
        expect(await focusedTestId(s), key).toBe(expected)
      }
      // a focused item that goes (deleted) hands the focus to the item now at its place,
      // the disabled one skipped, not to the document
      await s.page.keyboard.press('ArrowDown')
      await s.page.getByTestId('item-two').evaluate(el => el.remove())
      await expect.poll(() => focusedTestId(s)).toBe('item-four')
    })
  })

  test('Ctrl+A selects nothing outside fields and the text inside a field', async () => {
    await withSession({ accounts: [[1, fresh()]], selected: 1 }, async s => {
      await s.page.locator('.welcome-text').click()
      await s.page.keyboard.press('Control+A')
      expect(await s.page.evaluate(() => window.getSelection()?.toString())).toBe('')
      await s.page.getByTestId('create-instant-account').click()
      const field = s.page.locator('#displayname')
      await field.fill('Alice Liddell')
      await field.click()
      await s.page.keyboard.press('Control+A')
      expect(await field.evaluate((el: HTMLInputElement) => [el.selectionStart, el.selectionEnd])).toEqual([0, 13])
    })
  })

  test('the mute dialog of a chat starts at off and saves the chosen duration', async () => {
    await gallery(async s => {
      s.core.handlers.set('set_chat_mute_duration', () => null)
      await s.page.getByTestId('open-mute').click()
      const dialog = s.page.getByTestId('small-select-dialog')
      await dialog.getByRole('heading', { name: 'Mute Notifications' }).waitFor()
      expect(await dialog.getByLabel('Off').isChecked()).toBe(true)
      await dialog.getByLabel('Mute for 1 hour').check()
      await s.shoot('dialog-mute-chat')
      await dialog.getByRole('button', { name: 'Save' }).click()
      await dialog.waitFor({ state: 'detached' })
      await expect.poll(() => s.core.requests('set_chat_mute_duration').map(r => r.params)).toEqual([[1, 12, { kind: 'Until', duration: 3600 }]])
    })
  })

  test('small select dialog previews, saves the chosen value, Roboto and emoji render', async () => {
    await gallery(async s => {
      await s.page.getByTestId('small-select').click()
      const dialog = s.page.getByTestId('small-select-dialog')
      await dialog.waitFor()
      await s.page.getByLabel('Best quality').check()
      await s.axe()
      await s.shoot('small-select')
      await s.page.getByRole('button', { name: 'Save' }).click()
      await dialog.waitFor({ state: 'detached' })
      expect(await s.page.evaluate(() => (window as any).__selected)).toBe('best')
      const fonts = await s.page.evaluate(async () => {
        await document.fonts.ready
        return [...document.fonts].filter(f => f.status === 'loaded').map(f => f.family)
      })
      expect(fonts).toEqual(expect.arrayContaining(['Roboto', 'NotoEmoji']))
      await s.shoot('components')
    })
  })
})

describe('emoji picker', () => {
  test('opens with the search focused under the page policy, finds and reports a native emoji', async () => {
    await gallery(async s => {
      await s.page.getByTestId('open-emoji').click()
      const picker = s.page.locator('em-emoji-picker')
      const search = picker.locator('input[type=search]')
      await search.waitFor()
      await expect.poll(() => picker.evaluate(el => el.shadowRoot?.activeElement?.getAttribute('type'))).toBe('search')
      expect(await search.getAttribute('placeholder')).toBe('Search')
      // the theme's colours reach inside the picker
      expect(await picker.evaluate(el => getComputedStyle(el).getPropertyValue('--rgb-accent').trim())).toBe(
        await s.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--picker-accent-rgb').trim()),
      )
      await s.shoot('emoji-picker')
      await search.fill('grinning')
      await picker.getByText('Search Results').waitFor()
      await picker.locator('button[aria-label="😀"]').first().click()
      expect(await s.page.evaluate(() => (window as any).__emoji)).toEqual(['😀'])
    })
  })
})

describe('themes', () => {
  test('the system preference is followed without a reload', async () => {
    await withSession({ accounts: [[1, fresh()]], selected: 1 }, async s => {
      await s.page.getByTestId('welcome-dialog').waitFor()
      await s.page.evaluate(() => ((window as any).__marker = 'same page'))
      const background = () => s.page.getByTestId('welcome-dialog').evaluate(el => getComputedStyle(el).backgroundColor)
      expect(await background()).toBe('rgb(255, 255, 255)')
      await s.page.emulateMedia({ colorScheme: 'dark' })
      await s.waitForTheme('dark')
      expect(await background()).toBe('rgb(34, 34, 34)')
      expect(await s.page.evaluate(() => (window as any).__marker)).toBe('same page')
    })
  })

  test('a second :root rule overrides one variable and leaves the others', async () => {
    const light = readFileSync(join(distDir, 'themes/light.css'), 'utf8')
    const custom = light.replace('"Light Theme"', '"Red Accent"') + '\n:root {\n  --colorPrimary: #ff0000;\n}\n'
    await withSession({ accounts: [[1, fresh()]], selected: 1, settings: { activeTheme: 'custom:red' }, customThemes: { 'custom:red': custom } }, async s => {
      await s.page.getByTestId('welcome-dialog').waitFor()
      await s.page.waitForFunction(() => document.getElementById('theme-vars')?.textContent?.includes('#ff0000'))
      const vars = await s.page.evaluate(() => {
        const style = getComputedStyle(document.documentElement)
        return [style.getPropertyValue('--colorPrimary').trim(), style.getPropertyValue('--colorDanger').trim()]
      })
      expect(vars).toEqual(['#ff0000', '#f96856'])
      const button = await s.page.getByTestId('create-instant-account').evaluate(el => getComputedStyle(el).backgroundColor)
      expect(button).toBe('rgb(66, 165, 245)')
      const link = await s.page.getByTestId('alternative-logins').evaluate(el => getComputedStyle(el).color)
      expect(link).toBe('rgb(255, 0, 0)')
    })
  })
})

describe('right-to-left', () => {
  test('a right-to-left language mirrors the welcome screen', async () => {
    await withSession({ accounts: [[1, fresh()]], selected: 1, localeDir: 'rtl' }, async s => {
      await s.page.getByTestId('create-instant-account').click()
      await s.page.locator('#displayname').waitFor()
      expect(await s.page.locator('.i18n-root').getAttribute('dir')).toBe('rtl')
      const header = await s.page.getByTestId('dialog-header-back').boundingBox()
      const dialog = await s.page.getByTestId('welcome-dialog').boundingBox()
      // the back button sits at the right edge
      expect(header!.x).toBeGreaterThan(dialog!.x + dialog!.width / 2)
      await s.shoot('instant-onboarding-rtl')
    })
  })
})

describe('traffic log', () => {
  test('a debug login prints the traffic without the password', async () => {
    await withSession({ accounts: [[1, fresh()]], selected: 1, runConfig: { log_debug: true } }, async s => {
      const lines: string[] = []
      s.page.on('console', async msg => {
        if (!msg.text().includes('JSONRPC')) return
        try {
          lines.push(JSON.stringify(await Promise.all(msg.args().map(a => a.jsonValue()))))
        } catch {
          // the page went away while the line was read
        }
      })
      await s.page.getByTestId('alternative-logins').waitFor()
      await s.page.evaluate(() => avelinHarness.services.changeScreen!('login'))
      await s.page.locator('#addr').fill('alice@example.org')
      await s.page.locator('#password').fill('hunter2-secret')
      await s.page.getByRole('button', { name: 'More Options' }).click()
      await s.page.locator('#smtpPassword').fill('smtp-secret')
      await s.page.getByTestId('login-button').click()
      await s.page.getByTestId('main-screen').waitFor()
      await expect.poll(() => lines.filter(l => l.includes('add_or_update_transport')).length).toBeGreaterThan(0)
      const all = lines.join('\n')
      expect(all).not.toContain('hunter2-secret')
      expect(all).not.toContain('smtp-secret')
      expect(all).toContain('[redacted]')
      expect(all).toContain('alice@example.org')
    })
  })

  test('the scripted core answers a request only on the socket that sent it', async () => {
    await withSession({ accounts: [[1, fresh()]], selected: 1, runConfig: { log_debug: true, dev_mode: true } }, async s => {
      s.core.handlers.set('get_system_info', () => ({ marker: 'the-last-answer' }))
      const lines: string[] = []
      s.page.on('console', async msg => {
        if (!msg.text().includes('▼')) return
        try {
          lines.push(JSON.stringify(await Promise.all(msg.args().map(a => a.jsonValue()))))
        } catch {
          // the page went away while the line was read
        }
      })
      await s.page.getByTestId('alternative-logins').waitFor()
      // a second socket of the page asks with an id of its own, then the page's client asks;
      // one socket keeps the order of its answers, so a copy would be logged before the last one
      await s.page.evaluate(async () => {
        const ws = new WebSocket(location.origin.replace('http', 'ws') + '/jsonrpc')
        await new Promise(r => ws.addEventListener('open', r, { once: true }))
        const answered = new Promise(r => ws.addEventListener('message', r, { once: true }))
        ws.send(JSON.stringify({ jsonrpc: '2.0', id: 987654, method: 'get_all_account_ids', params: [] }))
        await answered
        ws.close()
        await (window as any).exp.rpc.getSystemInfo()
      })
      await expect.poll(() => lines.some(l => l.includes('the-last-answer'))).toBe(true)
      expect(lines.join('\n')).not.toContain('987654')
    })
  })
})
