import { describe, expect, test, vi } from 'vitest'
import { dispatchHostEvent, isOpenableExternalLink, toRcConfig, transformBlobURL, transformStickerURL, type MainWindowEvent } from '../runtime/host-common'
import type { Runtime, RuntimeInfo } from '../runtime/types'
import { buildLogCommand, makeLogHandler } from '../shared/logHandler'

const info = {
  korvelSpecific: { scheme: { blobs: 'avblob://b/', stickers: 'avsticker://s/', webxdcIcon: '', chatBackgroundImage: '' } },
} as RuntimeInfo

function recorder() {
  const lines: string[] = []
  return { lines, log: { debug: (...a: unknown[]) => lines.push('debug ' + a.join(' ')), error: (...a: unknown[]) => lines.push('error ' + a.join(' ')) } }
}

describe('blob and sticker URLs', () => {
  test.each([
    ['C:\\Users\\me\\AppData\\accounts\\4b1c\\av.db-blobs\\a%b.png', 'avblob://b/4b1c/a%25b.png'],
    ['/home/me/.config/avelin/accounts/4b1c/av.db-blobs/my photo.jpg', 'avblob://b/4b1c/my%20photo.jpg'],
    ['/home/me/accounts/x1/av.db-blobs/ä#?.txt', 'avblob://b/x1/%C3%A4%23%3F.txt'],
  ])('blob %s', (path, url) => {
    const r = recorder()
    expect(transformBlobURL(info, path, r.log)).toBe(url)
    expect(r.lines).toEqual([])
  })

  test.each([
    ['/home/me/accounts/4b1c/stickers/my pack/cat face.png', 'avsticker://s/4b1c/my%20pack/cat%20face.png'],
    ['C:\\a\\accounts\\4b1c\\stickers\\pack\\x%y.webp', 'avsticker://s/4b1c/pack/x%25y.webp'],
  ])('sticker %s', (path, url) => {
    expect(transformStickerURL(info, path, recorder().log)).toBe(url)
  })

  test('an empty path logs at debug level, a path outside the blob folders logs an error', () => {
    const r = recorder()
    expect(transformBlobURL(info, '', r.log)).toBe('')
    expect(transformBlobURL(info, '/etc/passwd', r.log)).toBe('')
    // mixed separators do not make a blob path
    expect(transformBlobURL(info, '/home/a\\av.db-blobs/x.png', r.log)).toBe('')
    expect(transformStickerURL(info, '', r.log)).toBe('')
    expect(r.lines).toEqual([
      'debug transformBlobURL called with empty string for blob_path',
      'error transformBlobURL wrong url format /etc/passwd',
      'error transformBlobURL wrong url format /home/a\\av.db-blobs/x.png',
      'debug transformStickerURL called with empty string for sticker_path',
    ])
  })
})

describe('openLink', () => {
  test.each([
    ['https://example.org', true],
    ['HTTPS://EXAMPLE.ORG', true],
    ['http://x', true],
    ['mailto:a@b', false],
    ['file:///etc/passwd', false],
    ['ftp://x', false],
    ['javascript:alert(1)', false],
  ])('%s → %s', (link, opens) => expect(isOpenableExternalLink(link)).toBe(opens))
})

describe('RC_Config', () => {
  test('the run configuration maps onto the interface keys', () => {
    const rc = toRcConfig({ log_debug: true, log_to_console: false, dev_mode: true, forced_tray_icon: true, minimized_window: false, theme: '', theme_watch: true, translation_watch: true })
    expect(rc).toEqual({
      'log-debug': true,
      'log-to-console': false,
      devmode: true,
      minimized: true,
      'theme-watch': true,
      'translation-watch': false,
      'allow-unsafe-core-replacement': false,
      'machine-readable-stacktrace': true,
      version: false,
      v: false,
      help: false,
      h: false,
    })
    expect(toRcConfig({ log_debug: false, log_to_console: false, dev_mode: false, forced_tray_icon: false, theme: 'av:dark', theme_watch: false }).theme).toBe('av:dark')
  })
})

describe('host events', () => {
  test('each event reaches its callback; unset callbacks and unknown events are skipped', () => {
    const calls: unknown[][] = []
    const runtime = {
      onWebxdcSendToChat: (...a: unknown[]) => calls.push(['send', ...a]),
      onChooseLanguage: async (l: string) => void calls.push(['lang', l]),
      onShowDialog: (k: string) => calls.push(['dialog', k]),
      onOpenQrUrl: (u: string) => calls.push(['qr', u]),
      onThemeUpdate: () => calls.push(['theme']),
    } as unknown as Runtime
    const ctx = { currentLocale: () => 'de', notificationCallback: (d: unknown) => calls.push(['click', d]), log: recorder().log, filesDropped: (p: string[]) => calls.push(['drop', p]) }
    const events: MainWindowEvent[] = [
      { event: 'sendToChat', data: { options: { text: '', file: { fileName: 'a.txt', fileContent: 'QQ==' } }, account: null } },
      { event: 'localeReloaded', data: null },
      { event: 'localeReloaded', data: 'fr' },
      { event: 'showKeybindingsDialog' },
      { event: 'resumeFromSleep' },
      { event: 'deepLinkOpened', data: 'openpgp4fpr:x' },
      { event: 'onThemeUpdate' },
      { event: 'notificationClick', data: { accountId: 1, chatId: 2, msgId: 3 } },
      { event: 'filesDropped', data: ['/home/u/a.png'] },
      { event: 'somethingNew' } as unknown as MainWindowEvent,
    ]
    for (const e of events) dispatchHostEvent(runtime, e, ctx)
    expect(calls).toEqual([
      ['send', { file_name: 'a.txt', file_content: 'QQ==' }, null, undefined],
      ['lang', 'de'],
      ['lang', 'fr'],
      ['dialog', 'keybindings'],
      ['qr', 'openpgp4fpr:x'],
      ['theme'],
      ['click', { accountId: 1, chatId: 2, msgId: 3 }],
      ['drop', ['/home/u/a.png']],
    ])
  })
})

function errorWithStack(stack: string): Error {
  const e = new Error('x')
  e.stack = stack
  return e
}

describe('log handler', () => {
  const chromium = [
    'Error',
    '    at makeLogHandler (http://127.0.0.1/runtime.js:10:5)',
    '    at log (http://127.0.0.1/bundle.js:20:3)',
    '    at Logger.error (http://127.0.0.1/bundle.js:30:3)',
    '    at selectAccount (http://127.0.0.1/bundle.js:40:7)',
    '    at http://127.0.0.1/bundle.js:50:1',
  ].join('\n')
  const webkit = [
    'makeLogHandler@korvel://localhost/runtime.js:10:5',
    'log@korvel://localhost/bundle.js:20:3',
    'error@korvel://localhost/bundle.js:30:3',
    'selectAccount@korvel://localhost/bundle.js:40:7',
    'forEach@[native code]',
    'run@korvel://localhost/bundle.js:60:2',
  ].join('\n')

  test.each([
    ['Chromium', chromium],
    ['WebKit', webkit],
  ])('%s stacks give the caller as location and keep file and line', (_engine, stack) => {
    const command = buildLogCommand('renderer/ScreenController', 'ERROR', ['failed', { a: 1 }], errorWithStack(stack))
    expect(command.level).toBe(5)
    expect(command.message).toBe('failed, {"a":1}')
    expect(command.location).toBe(':JS::renderer::ScreenController::selectAccount')
    const frames = JSON.parse(command.keyValues!.stack_trace)
    expect(frames[0]).toMatchObject({ functionName: 'selectAccount', fileName: expect.stringContaining('bundle.js'), lineNumber: 40 })
    expect(frames.some((f: { fileName?: string }) => f.fileName === '[native code]')).toBe(false)
  })

  test.each([
    ['DEBUG', 2],
    ['INFO', 3],
    ['WARNING', 4],
    ['CRITICAL', 5],
  ] as const)('%s is level %d; only errors carry a stack', (level, number) => {
    const command = buildLogCommand('c', level, ['m'], errorWithStack(chromium))
    expect(command.level).toBe(number)
    expect(command.keyValues !== undefined).toBe(number === 5)
  })

  test('an error logged with a stack gets the mapped one; without one, the engine stack, unmapped', () => {
    const E = Error as unknown as { prepareStackTrace?: (e: Error, frames: unknown[]) => string }
    const previous = E.prepareStackTrace
    const mapping = vi.fn(() => chromium)
    E.prepareStackTrace = mapping
    try {
      const sent: unknown[] = []
      const handler = makeLogHandler(command => sent.push(command))
      handler('renderer/x', 'ERROR', [{ functionName: 'f', fileName: 'bundle.js', lineNumber: 1, columnNumber: 1 }], 'with')
      expect(mapping).toHaveBeenCalled()
      mapping.mockClear()
      handler('renderer/x', 'ERROR', [], 'without')
      expect(mapping).not.toHaveBeenCalled()
      expect(sent).toHaveLength(2)
      expect(sent[1]).toMatchObject({ level: 5, message: 'without' })
    } finally {
      E.prepareStackTrace = previous
    }
  })
})
