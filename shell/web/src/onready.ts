// Callbacks that must wait until the frame is up (event subscriptions of stores).
let postponed: (() => void)[] = []

export function onReady(callback: () => void): void {
  postponed.push(callback)
}

export function runPostponedFunctions(): void {
  const list = postponed
  postponed = []
  for (const callback of list) setTimeout(callback, 0)
}
