// Plain object: this folder has no packages of its own; the runner is tests/ui's vitest.
export default {
  test: {
    include: ['*.bench.ts'],
    testTimeout: 600_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
}
