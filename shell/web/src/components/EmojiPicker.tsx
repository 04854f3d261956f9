import React, { useEffect, useRef } from 'react'
import { useTranslationFunction } from '../i18n'
import type { TranslateFunction } from '../../shared/localize'

export type EmojiSelection = { id: string; native: string; shortcodes?: string }

type PickerElement = HTMLElement
type PickerConstructor = new (options: Record<string, unknown>) => PickerElement

/** The picker's own texts, taken from our translations. */
export function pickerTexts(tx: TranslateFunction) {
  return {
    search: tx('search'),
    search_no_results_1: '',
    search_no_results_2: tx('emoji_not_found'),
    pick: '',
    categories: {
      search: tx('emoji_search_results'),
      frequent: tx('emoji_recent'),
      people: tx('emoji_people'),
      nature: tx('emoji_nature'),
      foods: tx('emoji_foods'),
      activity: tx('emoji_activity'),
      places: tx('emoji_places'),
      objects: tx('emoji_objects'),
      symbols: tx('emoji_symbols'),
      flags: tx('emoji_flags'),
    },
  }
}

/** The category icon style the theme asks for; anything but "outline" counts as "solid". */
export function categoryIconStyle(root: Element = document.documentElement): 'solid' | 'outline' {
  const value = getComputedStyle(root).getPropertyValue('--SPECIAL-emoji-picker-category-icon-style').trim().replace(/^["']|["']$/g, '')
  return value === 'outline' ? 'outline' : 'solid'
}

/**
 * The picker writes its style sheet as a <style> element into its shadow root, which the
 * page's style policy refuses (no inline styles without the page's nonce). While the picker
 * is not yet in the document nothing has been checked: the text moves into a constructed
 * sheet, which the policy does not govern, and the element goes.
 */
function adoptOwnStyles(picker: PickerElement) {
  const root = picker.shadowRoot!
  const inline = [...root.querySelectorAll('style')]
  const sheet = new CSSStyleSheet()
  // The search field has the picker's own clear button; the program's engine draws its own
  // cancel button beside it in spite of the picker's "appearance: none".
  const ownClearOnly = '.search input[type="search"]::-webkit-search-cancel-button { display: none; }'
  sheet.replaceSync([...inline.map(style => style.textContent), ownClearOnly].join('\n'))
  for (const style of inline) style.remove()
  root.adoptedStyleSheets = [...root.adoptedStyleSheets, sheet]
}

// The picker and its emoji table are most of a megabyte: a chunk of their own, fetched when a
// picker first opens and kept for the later ones.
let pickerModules: Promise<{ Picker: PickerConstructor; data: unknown }> | null = null
function loadPicker() {
  pickerModules ??= Promise.all([import('emoji-mart'), import('@emoji-mart/data')]).then(([mart, data]) => ({
    Picker: mart.Picker as unknown as PickerConstructor,
    data: data.default,
  }))
  return pickerModules
}

/**
 * The emoji picker (native emoji, navigation at the bottom, no preview, no skin tones, a
 * sticky search row) inside a frame of ours; the picker element is made once per mount.
 */
export default function EmojiPicker({
  role,
  id,
  labelledBy,
  className,
  onSelect,
  full,
}: {
  role?: string
  id?: string
  labelledBy?: string
  className?: string
  onSelect: (emoji: EmojiSelection) => void
  full?: boolean
}) {
  const tx = useTranslationFunction()
  const frame = useRef<HTMLDivElement>(null)
  const select = useRef(onSelect)
  select.current = onSelect

  useEffect(() => {
    let picker: PickerElement | null = null
    let unmounted = false
    const makePicker = (Picker: PickerConstructor, data: unknown) => {
      const themeValue = getComputedStyle(document.documentElement).getPropertyValue('--themeDarkOrLight').trim()
      const picker = new Picker({
        data,
        i18n: pickerTexts(tx),
        set: 'native',
        theme: themeValue === 'dark' ? 'dark' : 'light',
        icons: categoryIconStyle(),
        navPosition: 'bottom',
        previewPosition: 'none',
        searchPosition: 'sticky',
        skinTonePosition: 'none',
        autoFocus: true,
        dynamicWidth: !!full,
        onEmojiSelect: (emoji: EmojiSelection) => select.current(emoji),
      })
      adoptOwnStyles(picker)
      return picker
    }
    void loadPicker().then(({ Picker, data }) => {
      if (unmounted) return
      picker = makePicker(Picker, data)
      frame.current!.appendChild(picker)
    })
    return () => {
      unmounted = true
      picker?.remove()
    }
  }, [tx, full])

  return (
    <div
      ref={frame}
      role={role}
      id={id}
      aria-labelledby={labelledBy}
      className={'av-emoji-picker' + (full ? ' full' : '') + (className ? ' ' + className : '')}
    />
  )
}
