import { createTokenClass, registerPlugin, State, tokenize, type MultiToken } from 'linkifyjs'
import 'linkify-plugin-hashtag'
import { lookAlikeLink } from './lookAlike'

// A bot command ("/start", "/help@bot.example", "/set/a-b") counts as a link whose
// address is its own text.
const BotCommandToken = createTokenClass('botcommand', { isLink: true })

registerPlugin('botcommand', ({ scanner, parser }) => {
  const { SLASH, HYPHEN, UNDERSCORE, DOT, AT, ASCIINUMERICAL, ALPHANUMERICAL, NUM } = scanner.tokens
  const { alpha } = scanner.tokens.groups
  const Slash = parser.start.tt(SLASH)
  const Command = new State(BotCommandToken as any) as any
  Slash.ta(alpha, Command)
  Slash.tt(ASCIINUMERICAL, Command)
  Slash.tt(ALPHANUMERICAL, Command)
  Command.ta(alpha, Command)
  for (const t of [ASCIINUMERICAL, ALPHANUMERICAL, NUM, HYPHEN, UNDERSCORE, DOT, AT, SLASH]) Command.tt(t, Command)
})

export type ElementKind = 'text' | 'nl' | 'url' | 'email' | 'hashtag' | 'botcommand' | string
export type Element = { t: ElementKind; v: string; start: number; token: MultiToken | null }

const WHITESPACE = /\s/

/** The tokenizer's elements; a bot command counts only at the start or after whitespace. */
export function parseElements(text: string): Element[] {
  const out: Element[] = []
  for (const token of tokenize(text)) {
    const v = token.toString()
    const start = token.startIndex()
    if (token.t === 'botcommand' && start > 0 && !WHITESPACE.test(text[start - 1])) {
      const previous = out[out.length - 1]
      if (previous && previous.t === 'text') previous.v += v
      else out.push({ t: 'text', v, start, token: null })
      continue
    }
    const previous = out[out.length - 1]
    if (token.t === 'text' && previous && previous.t === 'text' && !previous.token) {
      previous.v += v
      continue
    }
    out.push({ t: token.t, v, start, token })
  }
  return out
}

export type LinkDestination = {
  target: string
  hostname: string
  punycode: null | { ascii_hostname: string; punycode_encoded_url: string; original_hostname_or_full_url: string }
  scheme: string
  linkText: string
}

/** Where a detected link leads; suspicious by the one look-alike check of links (`lookAlikeLink`). */
export function getLinkDestination(linkText: string, hasScheme: boolean): LinkDestination {
  const target = hasScheme ? linkText : 'https://' + linkText
  const url = new URL(target)
  const warn = lookAlikeLink(url.href, linkText)
  return {
    target,
    hostname: url.hostname,
    punycode: warn ? { ascii_hostname: warn.target, punycode_encoded_url: url.href, original_hostname_or_full_url: warn.shown } : null,
    scheme: url.protocol.replace(/:$/, ''),
    linkText,
  }
}

export function tokenHasScheme(token: MultiToken): boolean {
  const first = (token as unknown as { tk?: { t: string }[] }).tk?.[0]?.t
  return first === 'SCHEME' || first === 'SLASH_SCHEME'
}

export const UPPER_LIMIT_FOR_PARSED_MESSAGES = 20000
export const MAX_BIG_EMOJI_COUNT = 6
export const MAX_BYTE_SIZE_OF_EMOJI = 10
const segmenter = new Intl.Segmenter(undefined, { granularity: 'grapheme' })

export type JumboSize = 'jumbo' | 'large' | 'medium' | 'small'

/** The enlarged size of a text made only of a few emoji, or null. */
export function jumboSize(trimmed: string): JumboSize | null {
  if (trimmed.length === 0 || trimmed.length > MAX_BIG_EMOJI_COUNT * MAX_BYTE_SIZE_OF_EMOJI) return null
  const tokens = tokenize(trimmed)
  if (tokens.length !== 1 || tokens[0].t !== 'text') return null
  const parts = (tokens[0] as unknown as { tk: { t: string }[] }).tk
  if (parts.length !== 1 || parts[0].t !== 'EMOJI') return null
  const count = Array.from(segmenter.segment(trimmed)).length
  if (count <= 2) return 'jumbo'
  if (count <= 4) return 'large'
  if (count <= 6) return 'medium'
  if (count <= 8) return 'small'
  return null
}

export const trimMessageText = (text: string) => text.replace(/^[\s\u00a0\ufeff]+|[\s\u00a0\ufeff]+$/g, '')
