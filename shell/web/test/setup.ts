import { beforeEach } from 'vitest'
import { setLogHandler } from '../shared/logger'
import type { LogLevelName } from '../runtime/types'
import { toRcConfig } from '../runtime/host-common'

/** Log lines of the current test, as (channel, level, first argument). */
export const logged: { channel: string; level: LogLevelName; args: unknown[] }[] = []

beforeEach(() => {
  logged.length = 0
  setLogHandler(
    (channel, level, _stack, ...args) => logged.push({ channel, level, args }),
    toRcConfig({ log_debug: true, log_to_console: false, dev_mode: false, forced_tray_icon: false, theme: null, theme_watch: false }),
  )
})
