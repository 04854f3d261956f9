import { beforeEach, describe, expect, test, vi } from 'vitest'

// each address's text carries a version, so a test sees whether a text was fetched again
const version: Record<string, number> = {}
const fetched: string[] = []
vi.mock('../runtime/runtime', () => ({
  runtime: {
    getActiveTheme: async (address = 'av:light') => {
      fetched.push(address)
      const data = `/* ${address} v${version[address] ?? 1} */`
      return { theme: { address, name: address, description: '', is_prototype: false }, data }
    },
    getDesktopSettings: async () => ({ useSystemUIFont: false }),
  },
}))

const { ThemeManager } = await import('../src/ThemeManager')
const text = () => document.getElementById('theme-vars')!.textContent
const settle = () => new Promise(r => setTimeout(r, 0))

function deferred<T>() {
  let resolve!: (v: T) => void
  const promise = new Promise<T>(r => (resolve = r))
  return { promise, resolve }
}

beforeEach(async () => {
  document.getElementById('theme-vars')?.remove()
  const element = document.createElement('style')
  element.id = 'theme-vars'
  document.head.append(element)
  for (const k of Object.keys(version)) delete version[k]
  await ThemeManager.refresh()
  fetched.length = 0
})

describe('choosing a theme', () => {
  test.each([
    // offered by an open chooser: painted before the store answers, taken back when refused
    { preloaded: true, stored: true, whileStoring: '/* av:dark v1 */', after: '/* av:dark v1 */' },
    { preloaded: true, stored: false, whileStoring: '/* av:dark v1 */', after: '/* av:light v1 */' },
    // not offered: fetched, and painted only once stored
    { preloaded: false, stored: true, whileStoring: '/* av:light v1 */', after: '/* av:dark v1 */' },
    { preloaded: false, stored: false, whileStoring: '/* av:light v1 */', after: '/* av:light v1 */' },
  ])('preloaded $preloaded, stored $stored', async ({ preloaded, stored, whileStoring, after }) => {
    const release = preloaded ? ThemeManager.preload(['av:dark', 'av:light']) : () => {}
    await settle()
    const store = deferred<boolean>()
    const chosen = ThemeManager.choose('av:dark', () => store.promise)
    await settle()
    expect(text()).toBe(whileStoring)
    store.resolve(stored)
    expect(await chosen).toBe(stored)
    expect(text()).toBe(after)
    release()
  })

  test('a refusal of an older choice leaves a newer one in place', async () => {
    const release = ThemeManager.preload(['av:dark', 'av:darkpurple'])
    await settle()
    const first = deferred<boolean>()
    const older = ThemeManager.choose('av:dark', () => first.promise)
    await ThemeManager.choose('av:darkpurple', async () => true)
    first.resolve(false)
    await older
    expect(text()).toBe('/* av:darkpurple v1 */')
    release()
  })

  test('texts are fetched again once the chooser closed or the themes changed', async () => {
    for (const drop of [(release: () => void) => release(), () => void ThemeManager.refresh()]) {
      const release = ThemeManager.preload(['av:dark'])
      await settle()
      version['av:dark'] = (version['av:dark'] ?? 1) + 1
      drop(release)
      await settle()
      fetched.length = 0
      await ThemeManager.choose('av:dark', async () => true)
      expect(fetched).toEqual(['av:dark'])
      expect(text()).toBe(`/* av:dark v${version['av:dark']} */`)
      release()
    }
  })
})
