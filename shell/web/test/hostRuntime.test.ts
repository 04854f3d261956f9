import { describe, expect, test } from 'vitest'
import { HostRuntime, type HostInvoke } from '../runtime/host-runtime'

// A host whose commands answer with their name and a count, so a test sees which answer a
// caller got and how often the host was asked.
class TestHost extends HostRuntime {
  constructor(
    readonly asked: string[],
    early: string[],
  ) {
    const invoke: HostInvoke = async <T>(name: string, args: Record<string, unknown> = {}) => {
      asked.push(name)
      const n = asked.filter(a => a === name).length
      if (name === 'get_locale_data') return { locale: (args.locale as string) ?? `stored${n}`, messages: {}, dir: 'ltr' } as T
      if (name === 'get_current_active_theme_address') return `av:theme${n}` as T
      if (name === 'get_theme') return { theme: { address: args.themeAddress }, data: '' } as T
      return null as T
    }
    super(invoke, { log: 'log', openUrl: 'open_url', openPath: 'open_path', readClipboardText: 'r', writeClipboardText: 'w' }, 'test')
    this.askEarly(early)
  }
  async initialize() {}
  createAvelinConnection(): never {
    throw new Error('no core')
  }
  async getDesktopSettings(): Promise<never> {
    throw new Error('no settings')
  }
  async setDesktopSetting() {}
  protected loadTheme(address: string) {
    return this.invoke<{ theme: never; data: string }>('get_theme', { themeAddress: address })
  }
}

describe('start-up answers asked early', () => {
  test('each serves its first asker only; later ones ask the host again', async () => {
    const host = new TestHost([], ['get_locale_data', 'get_current_active_theme_address'])
    expect(host.asked).toEqual(['get_locale_data', 'get_current_active_theme_address'])
    expect((await host.getLocaleData()).locale).toBe('stored1')
    expect((await host.getActiveTheme())?.theme).toEqual({ address: 'av:theme1' })
    expect(host.asked).toEqual(['get_locale_data', 'get_current_active_theme_address', 'get_theme'])
    expect((await host.getLocaleData()).locale).toBe('stored2')
    expect((await host.getActiveTheme())?.theme).toEqual({ address: 'av:theme2' })
  })

  test('a named language is asked for, not taken from the stored one', async () => {
    const host = new TestHost([], ['get_locale_data'])
    expect((await host.getLocaleData('de')).locale).toBe('de')
    // the early answer is still there for the first asker of the stored language
    expect((await host.getLocaleData()).locale).toBe('stored1')
  })

  test('a language change drops the answers not yet taken', async () => {
    const host = new TestHost([], ['get_locale_data', 'get_current_active_theme_address'])
    await host.setLocale('fr')
    expect((await host.getLocaleData()).locale).toBe('stored2')
    expect((await host.getActiveTheme())?.theme).toEqual({ address: 'av:theme2' })
  })
})
