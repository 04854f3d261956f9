// The main screen with its chat list, message list, composer and dialogs is a chunk of its
// own: a first start shows the welcome screen without parsing it. The start fetches it as
// soon as it knows the account to open is configured.
import { settledLoader } from '../components/lazyDialog'

type MainScreenModule = typeof import('./MainScreen')

/** The main screen's code. Once loaded, the promise carries its outcome as `status` and
 * `value`, which React's `use` reads to render at once instead of suspending: a screen that
 * suspended shows its content only 300 ms after its fallback appeared. */
export const loadMainScreen: () => Promise<MainScreenModule> = settledLoader(() => {
  preloadChunks()
  const loading = import('./MainScreen')
  preloadImages()
  return loading
})

// The chunk's own imports are found only once it has arrived and is parsed; the boot page
// names them (the build writes the list), so all of them travel at once.
function preloadChunks(): void {
  const names = document.querySelector('meta[name="main-screen-chunks"]')?.getAttribute('content')?.split(' ') ?? []
  for (const href of names.filter(Boolean)) {
    const link = document.createElement('link')
    link.rel = 'modulepreload'
    link.href = href
    document.head.append(link)
  }
}

// The pictures of the first view are otherwise fetched only once its styles are computed, and
// each is then parsed as a document of its own between the first frame and the next; asked
// now, they arrive while the screen's code is on its way. The icons are masks, which are
// fetched in CORS mode: their preloads are too, or they would not be taken.
const FIRST_VIEW_ICONS = ['qr', 'plus']
function preloadImages(): void {
  const background = /url\("?([^")]+)"?\)/.exec(getComputedStyle(document.documentElement).getPropertyValue('--chatViewBgImgPath'))?.[1]
  const images: [href: string, mask: boolean][] = FIRST_VIEW_ICONS.map(icon => [`./images/icons/${icon}.svg`, true])
  if (background) images.push([background, false])
  for (const [href, mask] of images) {
    const link = document.createElement('link')
    link.rel = 'preload'
    link.as = 'image'
    if (mask) link.crossOrigin = 'anonymous'
    link.href = href
    document.head.append(link)
  }
}
