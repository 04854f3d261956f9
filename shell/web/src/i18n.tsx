import React, { createContext, useContext, useEffect, useLayoutEffect, useState } from 'react'
import { runtime } from '../runtime/runtime'
import type { LocaleData } from '../runtime/types'
import { getLogger } from '../shared/logger'
import { translate, untranslated, type TranslateFunction } from '../shared/localize'
import { BackendRemote } from './backend-com'
import { arrived, loadLanguage, startupLocale } from './startup'
import { stockStrings } from './stockStrings'

const log = getLogger('renderer/i18n')

type I18n = { tx: TranslateFunction; writingDirection: 'ltr' | 'rtl' }
export const I18nContext = createContext<I18n>({ tx: untranslated, writingDirection: 'ltr' })
export const useTranslationFunction = () => useContext(I18nContext).tx
export const useTranslationWritingDirection = () => useContext(I18nContext).writingDirection

const w = window as unknown as { static_translate: TranslateFunction; localeData?: LocaleData }
w.static_translate = untranslated

export function staticTx(): TranslateFunction {
  return w.static_translate
}

export async function updateCoreStrings(): Promise<void> {
  log.info('loading core translations')
  await BackendRemote.rpc.setStockStrings(stockStrings(w.static_translate))
}

function takeTexts(record: LocaleData): void {
  w.localeData = record
  w.static_translate = translate(record.locale, record.messages)
  document.documentElement.lang = record.locale.replace('_', '-')
}

export function TranslationWrapper({ children }: { children: React.ReactNode }) {
  const [asked] = useState(startupLocale)
  // texts that are already there render with the first pass, not one pass later
  const [data, setData] = useState<LocaleData | null>(() => {
    const record = arrived(asked)
    if (record) takeTexts(record)
    return record ?? null
  })

  const apply = async (record: LocaleData) => {
    takeTexts(record)
    setData(record)
    await updateCoreStrings()
  }

  useLayoutEffect(() => {
    void asked.then(record => (record === data ? updateCoreStrings() : apply(record)))
  }, [])

  useEffect(() => {
    runtime.onChooseLanguage = async (locale: string) => {
      await runtime.setLocale(locale)
      await apply(await loadLanguage(locale))
    }
  }, [data])

  if (!data) return null
  return (
    <I18nContext.Provider value={{ tx: w.static_translate, writingDirection: data.dir }}>
      <div dir={data.dir} className="i18n-root">
        {children}
      </div>
    </I18nContext.Provider>
  )
}
