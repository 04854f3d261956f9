import { defineConfig } from 'vitest/config'

export default defineConfig({
  // the address the browser build gives the app catalogue (build.mjs)
  define: { __APP_CATALOGUE_URL__: JSON.stringify('https://apps.avelin.test/') },
  test: {
    include: ['test/**/*.test.{ts,tsx}'],
    environment: 'happy-dom',
    setupFiles: ['test/setup.ts'],
    // the generated API client the code under test imports
    globalSetup: ['build-tools/openrpc-client.mjs'],
    // a bound, not a wait: the lint tables start eslint cold, which takes seconds on a loaded machine
    testTimeout: 60_000,
  },
})
