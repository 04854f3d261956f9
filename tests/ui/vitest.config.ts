import { defineConfig } from 'vitest/config'

export default defineConfig({
  test: {
    include: ['*.test.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // one browser per file; files run one after another so a 2-core machine is not swamped
    fileParallelism: false,
  },
})
