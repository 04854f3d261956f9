// Renders per component for the interface suites and benchmarks, counted from outside the
// interface: React reports each commit to a global integration hook when one is present at
// start-up (the shipped build runs without one).
// A component counts once per commit in which it rendered or mounted; subtrees that a commit
// left alone keep their fibers and are skipped.
import type { Page } from 'playwright-core'

/** An init script: installs the hook; counting runs only between `start` and `stop`. */
export const RENDER_COUNTER = `
  window.__avRenders = { on: false, counts: {} }
  const PERFORMED_WORK = 1
  const nameOf = f => (typeof f.type === 'function' ? f.type.displayName || f.type.name : null)
  const walk = fiber => {
    for (let f = fiber; f; f = f.sibling) {
      const name = nameOf(f)
      if (name && (f.alternate === null || (f.flags & PERFORMED_WORK))) window.__avRenders.counts[name] = (window.__avRenders.counts[name] || 0) + 1
      if (f.child && !(f.alternate && f.alternate.child === f.child)) walk(f.child)
    }
  }
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject: () => 1,
    checkDCE: () => {},
    onScheduleFiberRoot: () => {},
    onCommitFiberRoot: (_id, root) => {
      if (window.__avRenders.on) walk(root.current.child)
    },
    onCommitFiberUnmount: () => {},
    onPostCommitFiberRoot: () => {},
  }
`

export async function startCounting(page: Page): Promise<void> {
  await page.evaluate(() => {
    const r = (window as any).__avRenders
    r.counts = {}
    r.on = true
  })
}

/** The renders per component name since `startCounting`. */
export async function stopCounting(page: Page): Promise<Record<string, number>> {
  return page.evaluate(() => {
    const r = (window as any).__avRenders
    r.on = false
    return r.counts as Record<string, number>
  })
}
