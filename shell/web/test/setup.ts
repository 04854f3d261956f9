import { beforeEach } from 'vitest'
import { configure } from '@testing-library/react'
import { setLogHandler } from '../shared/logger'
import type { LogLevelName } from '../runtime/types'
import { toRcConfig } from '../runtime/host-common'

// The waits of findBy and waitFor give up after one second by default: under a full test run
// a dialog whose code loads on first opening took longer than that. They wait on their
// condition, so a long bound costs nothing where it is met at once.
configure({ asyncUtilTimeout: 20_000 })

/** Log lines of the current test, as (channel, level, first argument). */
export const logged: { channel: string; level: LogLevelName; args: unknown[] }[] = []

beforeEach(() => {
  logged.length = 0
  setLogHandler(
    (channel, level, _stack, ...args) => logged.push({ channel, level, args }),
    toRcConfig({ log_debug: true, log_to_console: false, dev_mode: false, forced_tray_icon: false, theme: null, theme_watch: false }),
  )
})
