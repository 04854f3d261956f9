// The baseline pages of the browser benchmarks: the boot page with its style sheets and fonts,
// no script, and a copy of markup the interface rendered. The page's policy refuses style
// attributes, so each one becomes a rule of a sheet of its own beside the page.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { outputDir } from '../../tests/ui/harness'
import { distDir } from '../../tests/ui/host'

/** Served by the test host under /gallery/ when a session names it as its gallery folder. */
export const staticDir = join(outputDir, 'bench-static')

/** Writes /gallery.html with `markup` as the root's content on the light theme. */
export function writeStaticPage(markup: string): void {
  mkdirSync(staticDir, { recursive: true })
  writeFileSync(join(staticDir, 'light.css'), readFileSync(join(distDir, 'themes/light.css'), 'utf8'))
  const rules: string[] = []
  const body = markup.replace(/\sstyle="([^"]*)"/g, (_m, css: string) => {
    rules.push(`[data-static-style="${rules.length}"] { ${css.replaceAll('&quot;', '"').replaceAll('&amp;', '&')} }`)
    return ` data-static-style="${rules.length - 1}"`
  })
  writeFileSync(join(staticDir, 'inline.css'), rules.join('\n'))
  const page = readFileSync(join(distDir, 'korvel_main.html'), 'utf8')
    .replace(/<script[^>]*><\/script>\s*/g, '')
    .replace(/<link rel="modulepreload"[^>]*>\s*/g, '')
    .replace(
      '<style id="theme-vars" nonce="__KORVEL_STYLE_NONCE__"></style>',
      '<link rel="stylesheet" href="./gallery/light.css" />\n    <link rel="stylesheet" href="./gallery/inline.css" />',
    )
    .replace('<div id="root"></div>', () => `<div id="root">${body}</div>`)
  writeFileSync(join(staticDir, 'gallery.html'), page)
}
