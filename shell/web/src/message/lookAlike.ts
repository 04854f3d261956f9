// "punycode/" is the npm package, not the runtime's deprecated module of that name.
import { toASCII, toUnicode } from 'punycode/'
import { withoutBidiControls } from './bidi'

/** What the warning before a link says: it "looks like `shown` but leads to `target`". */
export type LookAlike = { shown: string; target: string }

const IPV4 = /^\d{1,3}(\.\d{1,3}){3}$/
const isIpLiteral = (host: string) => IPV4.test(host) || /^\[[0-9a-f:.]*\]$/i.test(host)

// A domain a text may show: two labels or more of letters, digits and "-" (any letter outside
// ASCII too), the last not all digits.
function looksLikeDomain(host: string): boolean {
  const labels = host.replace(/\.$/, '').split('.')
  return labels.length >= 2 && labels.every((l) => /^[a-z0-9\-\u0080-\uffff]+$/i.test(l)) && !/^\d+$/.test(labels[labels.length - 1])
}

/** The host a link's text shows: the text is one address ("https://host/...", "host/...", "user@host") and nothing else. */
function hostShownIn(raw: string): string | null {
  let t = withoutBidiControls(raw).trim()
  if (t === '' || /\s/.test(t)) return null
  const scheme = /^[a-z][a-z0-9+.-]*:\/\//i.exec(t)
  if (scheme) t = t.slice(scheme[0].length)
  t = t.split(/[/?#]/)[0]
  const at = t.lastIndexOf('@')
  if (at >= 0) t = t.slice(at + 1)
  const host = t.startsWith('[') ? t.slice(0, t.includes(']') ? t.indexOf(']') + 1 : t.length) : t.split(':')[0]
  if (host === '') return null
  if (isIpLiteral(host) || looksLikeDomain(host) || scheme) return host
  return null
}

// A host as compared: lower case, ASCII form, no trailing dot, an IPv6 literal without brackets.
function comparable(host: string): string {
  const h = host.toLowerCase().replace(/\.$/, '')
  if (h.startsWith('[') && h.endsWith(']')) return h.slice(1, -1)
  if (isIpLiteral(h)) return h
  try {
    return toASCII(h)
  } catch {
    return h
  }
}

/**
 * Why a web link may lead elsewhere than a person reads: its host hides other letters behind
 * "xn--" labels (or letters outside ASCII), or its visible text shows a host that is neither the
 * target's nor one it lies under ("www." aside). IP literals are shown as written. Null: the link
 * opens at once. The HTML mail view makes the same check; both test against one table of cases.
 */
export function lookAlikeLink(url: string, text: string): LookAlike | null {
  let host: string
  try {
    host = new URL(url).hostname.toLowerCase()
  } catch {
    return null
  }
  if (host === '') return null
  if (!isIpLiteral(host)) {
    let unicode: string
    try {
      unicode = toUnicode(host)
    } catch {
      unicode = '[punycode decode failed]'
    }
    if (unicode !== host) return { shown: unicode, target: host }
  }
  const shown = hostShownIn(text)
  if (shown === null) return null
  const expected = comparable(shown).replace(/^www\./, '')
  const actual = comparable(host)
  if (actual === expected || actual.endsWith('.' + expected)) return null
  return { shown, target: host }
}
