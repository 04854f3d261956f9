// The help page's start script: the page's title and the search box in the page's language.
import { PagefindUI } from '@pagefind/default-ui'

type HelpTexts = {
  menu_help: string
  app_name: string
  placeholder: string
  one_result: string
  zero_results: string
  clear_search: string
}

// The search index and its interface live beside the language folders.
const searchFolder = new URL('./pagefind/', import.meta.url)

async function start(): Promise<void> {
  const response = await fetch(new URL('locales.json', searchFolder))
  const locales = (await response.json()) as Record<string, HelpTexts>
  const texts = locales[document.documentElement.lang] ?? locales.en
  document.title = `${texts.app_name} ${texts.menu_help}`
  const box = document.createElement('div')
  box.id = 'search'
  document.body.prepend(box)
  new PagefindUI({
    element: '#search',
    bundlePath: searchFolder.pathname,
    showSubResults: true,
    showImages: false,
    excerptLength: 60,
    resetStyles: false,
    // on the page's own thread: the help pages admit no workers of their own
    noWorker: true,
    translations: {
      placeholder: texts.placeholder,
      one_result: texts.one_result,
      zero_results: texts.zero_results,
      clear_search: texts.clear_search,
    },
  })
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => void start())
else void start()
