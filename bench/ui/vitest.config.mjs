// Plain object: this folder has no packages of its own; the runner is tests/ui's vitest.
export default {
  test: {
    include: ['*.bench.ts'],
    testTimeout: 600_000,
    hookTimeout: 120_000,
    fileParallelism: false,
    // the real-core benchmarks talk to the core from the test too; Node 20 has its WebSocket
    // client behind a flag
    execArgv: typeof WebSocket === 'undefined' ? ['--experimental-websocket'] : [],
  },
}
