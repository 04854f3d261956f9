// The connectivity report's text made acceptable to the page's policy before it is parsed:
// Chromium checks style and handler attributes even while parsing into an inert document.
export const KEPT_STYLE = 'data-report-style'

const TAG = /<[a-zA-Z](?:"[^"]*"|'[^']*'|[^'">])*>/g
const ATTRIBUTE = /(\s+)([^\s"'>/=]+)(\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'>]+))?/g

/** The report's markup with nothing the policy refuses, and its style sheets apart. */
export function splitReport(html: string): { markup: string; sheets: string[] } {
  const sheets: string[] = []
  const markup = html
    .replace(/<!--[\s\S]*?-->/g, '')
    .replace(/<script\b[\s\S]*?(?:<\/script\s*>|$)/gi, '')
    .replace(/<style\b[^>]*>([\s\S]*?)(?:<\/style\s*>|$)/gi, (_all, css: string) => {
      sheets.push(css)
      return ''
    })
    .replace(TAG, tag =>
      tag.replace(ATTRIBUTE, (all, space: string, name: string, value = '') => {
        const lower = name.toLowerCase()
        if (lower.startsWith('on')) return ''
        if (lower === 'style') return space + KEPT_STYLE + value
        return all
      }),
    )
  return { markup, sheets }
}
