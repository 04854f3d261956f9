import { defineConfig } from 'vitest/config'

export default defineConfig({
  test: {
    include: ['*.test.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // a poll waits for its condition; the default second is too short on a loaded machine
    expect: { poll: { timeout: 30_000 } },
    // one browser per file; files run one after another so a 2-core machine is not swamped
    fileParallelism: false,
    // the real-core suites talk to the core from the test too; Node 20 has its WebSocket
    // client behind a flag
    execArgv: typeof WebSocket === 'undefined' ? ['--experimental-websocket'] : [],
  },
})
