// The one object through which the suites and benchmarks reach the page's registry: each
// session's init script puts it on the window before the page's code runs, and the page hands
// it its registry as it starts (`handToHarness` in shell/web/src/services.ts). In code run in
// the page it is the global `avelinHarness`.
import type { Harness, Services } from '../../shell/web/src/services'

declare global {
  // the page has handed its registry over by the time a test looks
  // eslint-disable-next-line no-var
  var avelinHarness: Harness & { services: Services }
}

/** The init script that makes the hook. */
export const HARNESS_HOOK = 'window.avelinHarness = {}'
