// The main screen with its chat list, message list, composer and dialogs is a chunk of its
// own: a first start shows the welcome screen without parsing it. The start fetches it as
// soon as it knows the account to open is configured.
let module: Promise<typeof import('./MainScreen')> | null = null

export function loadMainScreen(): Promise<typeof import('./MainScreen')> {
  module ??= import('./MainScreen')
  return module
}
