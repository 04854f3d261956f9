import { readdirSync, readFileSync } from 'node:fs'
import { defineConfig } from 'vitest/config'

// A fresh environment for each file costs most of the run (happy-dom and the imports, for
// every file); only the files that mock modules need one, the others share their worker's.
const tests = readdirSync('test').filter(f => /\.test\.tsx?$/.test(f))
const mocking = tests.filter(f => /\bvi\.(do)?[mM]ock\(/.test(readFileSync(`test/${f}`, 'utf8'))).map(f => `test/${f}`)

export default defineConfig({
  // the address the browser build gives the app catalogue (build.mjs)
  define: { __APP_CATALOGUE_URL__: JSON.stringify('https://apps.avelin.test/') },
  test: {
    environment: 'happy-dom',
    setupFiles: ['test/setup.ts'],
    // the generated API client the code under test imports
    globalSetup: ['build-tools/openrpc-client.mjs'],
    // a bound, not a wait: the lint tables start eslint cold, which takes seconds on a loaded machine
    testTimeout: 60_000,
    projects: [
      { extends: true, test: { name: 'own', include: mocking } },
      { extends: true, test: { name: 'shared', include: ['test/**/*.test.{ts,tsx}'], exclude: mocking, isolate: false } },
    ],
  },
})
