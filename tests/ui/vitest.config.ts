import { defineConfig } from 'vitest/config'

export default defineConfig({
  test: {
    // CTest runs each suite file as an entry of its own, named exactly
    include: process.env.AVELIN_UI_SUITE ? [process.env.AVELIN_UI_SUITE] : ['*.test.ts'],
    // the suites run beside each other and the C++ suites: a bound for a loaded machine,
    // not a wait, since every step waits on its condition
    testTimeout: 120_000,
    hookTimeout: 120_000,
    // a poll waits for its condition; the default second is too short on a loaded machine
    expect: { poll: { timeout: 30_000 } },
    // one browser per file; a run of all files takes them one after another
    fileParallelism: false,
    // the real-core suites talk to the core from the test too; Node 20 has its WebSocket
    // client behind a flag
    execArgv: typeof WebSocket === 'undefined' ? ['--experimental-websocket'] : [],
  },
})
