import { defineConfig } from 'vitest/config'

export default defineConfig({
  test: {
    include: ['test/**/*.test.{ts,tsx}'],
    environment: 'happy-dom',
    setupFiles: ['test/setup.ts'],
    // a bound, not a wait: the lint tables start eslint cold, which takes seconds on a loaded machine
    testTimeout: 60_000,
  },
})
