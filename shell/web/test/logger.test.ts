import { describe, expect, test, vi } from 'vitest'
import { getLogger, resetLogHandler, setLogHandler } from '../shared/logger'
import { toRcConfig } from '../runtime/host-common'
import type { StackFrameRecord } from '../runtime/types'

function capture(logDebug: boolean) {
  const lines: { channel: string; level: string; stack: StackFrameRecord[] | string; args: unknown[] }[] = []
  setLogHandler(
    (channel, level, stack, ...args) => lines.push({ channel, level, stack, args }),
    toRcConfig({ log_debug: logDebug, log_to_console: false, dev_mode: false, forced_tray_icon: false, theme: null, theme_watch: false }),
  )
  return lines
}

describe('logger', () => {
  test('debug with debug logging off produces nothing, not even a handler call', () => {
    const lines = capture(false)
    getLogger('a').debug('hidden')
    getLogger('a').info('shown')
    expect(lines.map(l => [l.level, l.args[0]])).toEqual([['INFO', 'shown']])
  })

  test('warnings and errors carry their caller frames; errorWithoutStackTrace and core/event carry none', () => {
    const lines = capture(true)
    function callerOfTheLog() {
      getLogger('renderer/x').warn('w')
    }
    callerOfTheLog()
    getLogger('renderer/x').errorWithoutStackTrace('e')
    getLogger('core/event').error('c')
    getLogger('renderer/x').info('i')
    const [warn, noStack, core, info] = lines
    expect((warn.stack as StackFrameRecord[])[0].functionName).toBe('callerOfTheLog')
    expect([noStack.stack, core.stack, info.stack]).toEqual([[], [], []])
  })

  test('caller frames come from the engine, not through the source maps', () => {
    const E = Error as unknown as { prepareStackTrace?: unknown }
    const previous = E.prepareStackTrace
    const mapping = vi.fn(() => 'Error\n    at mapped (bundle.ts:1:1)')
    E.prepareStackTrace = mapping
    try {
      const lines = capture(true)
      function caller() {
        getLogger('renderer/x').warn('w')
      }
      caller()
      expect(mapping).not.toHaveBeenCalled()
      expect((lines[0].stack as StackFrameRecord[])[0].functionName).toBe('caller')
    } finally {
      E.prepareStackTrace = previous
    }
  })

  test('logging before the runtime installed its handler fails loudly', () => {
    resetLogHandler()
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    expect(() => getLogger('early').info('x')).toThrow('Failed to log message - Handler not initialized yet')
    expect(log).toHaveBeenCalledWith('Failed to log message - Handler not initialized yet')
    log.mockRestore()
  })

  test('errors passed as arguments keep message and stack when serialised', () => {
    const text = JSON.stringify(new Error('disk full'))
    expect(JSON.parse(text)).toMatchObject({ message: 'disk full', stack: expect.stringContaining('disk full') })
  })
})
