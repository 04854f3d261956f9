import { describe, expect, test } from 'vitest'
import { buildLogReport, logFileName, type LogReportInput } from '../src/dialogs/logReport'

const base: LogReportInput = {
  runtimeName: 'KorvelRuntime',
  runtimeInfo: {
    isMac: false,
    isAppx: false,
    target: 'korvel',
    versions: [{ label: 'webkit', value: '2.44' }],
    buildInfo: { VERSION: '1.2.3', GIT_REF: 'abc', BUILD_TIMESTAMP: 0 },
    isContentProtectionSupported: false,
    hideEmojiAndStickerPicker: false,
    korvelSpecific: { scheme: { blobs: 'avblob://', chatBackgroundImage: 'avchatbgimage://', webxdcIcon: 'webxdc-icon://', stickers: 'avsticker://' } },
  },
  systemInfo: { avelin_core_version: '2.0.0', sqlite_version: '3.51.3', arch: 'x86_64' },
  log: 'line one\nline two',
}

describe('log report', () => {
  test('without a selected account: the system information stands in for the account', () => {
    const lines = buildLogReport(base).split('\n')
    expect(lines.slice(0, 11)).toEqual([
      '** This log may contain sensitive information. If you want to post it publicly, you may examine and edit it beforehand. **',
      '',
      'AV Desktop Version: 1.2.3 (git: abc)',
      'Core Version: 2.0.0',
      'Runtime: KorvelRuntime',
      '',
      '[Versions]',
      'webkit=2.44',
      'SQLite=3.51.3',
      '',
      '[Runtime Info]',
    ])
    expect(lines).toContain('korvelSpecific={"scheme":{"blobs":"avblob://","chatBackgroundImage":"avchatbgimage://","webxdcIcon":"webxdc-icon://","stickers":"avsticker://"}}')
    expect(lines).toContain('isMac=false')
    expect(lines.some(l => l.startsWith('buildTimestamp='))).toBe(false)
    expect(lines.some(l => l.startsWith('versions=') || l.startsWith('buildInfo='))).toBe(false)
    const core = lines.indexOf('[Brisko Core Info]')
    expect(lines.slice(core, core + 5)).toEqual(['[Brisko Core Info]', 'Selected Profile ID: no profile selected', 'avelin_core_version=2.0.0', 'sqlite_version=3.51.3', 'arch=x86_64'])
    expect(lines.slice(-3)).toEqual(['[Log]', 'line one', 'line two'])
  })

  test.each([
    ['the account facts', { info: { addr: 'a@x.org' }, storage: 'Storage: 3 MiB' }, ['addr=a@x.org', 'Storage: 3 MiB']],
    ['failures named', { info: { error: 'gone' }, storage: { error: 'busy' } }, ['failed to get info=gone', 'failed to get storage report: busy']],
  ] as const)('with a selected account: %s', (_, account, expected) => {
    const text = buildLogReport({ ...base, account: { id: 7, ...account } })
    const lines = text.split('\n')
    const at = lines.indexOf('[Brisko Core Info | About Current Profile]')
    expect(lines.slice(at + 1, at + 4)).toEqual(['Selected Profile ID: 7', ...expected])
    expect(text).not.toContain('no profile selected')
  })

  test('a build time and an unreadable log', () => {
    const text = buildLogReport({
      ...base,
      runtimeInfo: { ...base.runtimeInfo, buildInfo: { VERSION: '1', GIT_REF: 'g', BUILD_TIMESTAMP: 1700000000 } },
      log: { location: '/logs/x.log', error: 'denied' },
    })
    expect(text).toContain('\nbuildTimestamp=1700000000\n')
    expect(text.endsWith('[Log]\nfailed to read log at /logs/x.log\nError: denied')).toBe(true)
  })

  test('the shared file is named by the UTC time without blanks', () => {
    expect(logFileName(new Date(Date.UTC(2026, 0, 2, 3, 4, 5)))).toBe('avelin_desktop_log_Fri,_02_Jan_2026_03:04:05_GMT.log.txt')
  })
})
