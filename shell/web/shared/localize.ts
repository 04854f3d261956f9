import type { LocaleMessage } from '../runtime/types'
import { getLogger } from './logger'

export type Quantity = 'other' | number
export type TxOptions = 'other' | { quantity: Quantity } | undefined
export type TranslateFunction = (key: string, substitutions?: string | string[], options?: TxOptions) => string

const log = getLogger('localize')

function pluralRules(locale: string): Intl.PluralRules {
  const tag = locale.replace('_', '-')
  try {
    return new Intl.PluralRules(tag)
  } catch (error) {
    log.errorWithoutStackTrace(`failed to create plural rules for ${tag}, using English rules`, error)
    return new Intl.PluralRules('en')
  }
}

const PLACEHOLDER = /%(?:([1-9])\$)?[\w]/g

export function translate(locale: string, messages: Record<string, LocaleMessage>): TranslateFunction {
  const rules = pluralRules(locale)
  return function tx(key, substitutions, options) {
    const entry = messages[key]
    if (!entry) {
      log.error(`Missing translation for key '${key}'`)
      return key
    }
    const quantity: Quantity | undefined = options === 'other' ? 'other' : options?.quantity
    let text: string | undefined
    if (quantity === undefined) {
      text = entry.message
      if (text === undefined) {
        log.error(`Missing 'message' for key '${key}', maybe you need to specify quantity`)
        return `${key}:?`
      }
    } else {
      if (typeof quantity === 'string') text = entry[quantity]
      else text = entry[String(quantity)] ?? entry[rules.select(quantity)] ?? entry.other
      if (text === undefined) {
        log.error(`Missing quantity '${quantity}' for key '${key}'`)
        return `${key}:${quantity}`
      }
    }
    const subs = typeof substitutions === 'string' ? (substitutions === '' ? [] : [substitutions]) : substitutions
    if (!subs || subs.length === 0) return text
    let counter = -1
    return text.replace(PLACEHOLDER, (_whole, position: string | undefined) => {
      counter++
      const index = position ? Number(position) - 1 : counter
      const value = subs[index]
      if (value === undefined) {
        log.error(`Missing ${index + 1}. substitution for key '${key}'`)
        return ''
      }
      return value
    })
  }
}

/** Before a language is loaded, keys stand for themselves. */
export const untranslated: TranslateFunction = key => key
