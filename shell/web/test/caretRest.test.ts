import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { CARET_REST_MS, restCaretWhenIdle } from '../src/caretRest'

describe('a focused field rests its caret after a while without input', () => {
  let stop: () => void = () => undefined
  let field: HTMLInputElement
  beforeEach(() => {
    vi.useFakeTimers()
    document.body.replaceChildren()
    for (const [tag, id, type] of [['input', 'f', 'search'], ['button', 'b', ''], ['input', 'cb', 'checkbox']]) {
      const el = document.createElement(tag)
      el.id = id
      if (type) el.setAttribute('type', type)
      document.body.append(el)
    }
    field = document.getElementById('f') as HTMLInputElement
    field.focus()
    stop = restCaretWhenIdle()
  })
  afterEach(() => {
    stop()
    vi.useRealTimers()
  })

  test('keeps the focus, stops being editable, and is editable again at the next key, pointer or window focus', () => {
    vi.advanceTimersByTime(CARET_REST_MS - 1)
    expect(field.readOnly).toBe(false)
    vi.advanceTimersByTime(1)
    expect(field.readOnly).toBe(true)
    expect(document.activeElement).toBe(field)
    for (const wake of [
      () => field.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true })),
      () => document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })),
      () => window.dispatchEvent(new FocusEvent('focus')),
      // the window's Edit menu: no key or pointer of the page
      () => field.dispatchEvent(new Event('paste', { bubbles: true })),
      () => field.dispatchEvent(new Event('cut', { bubbles: true })),
      () => document.body.dispatchEvent(new Event('dragenter', { bubbles: true })),
    ]) {
      wake()
      expect(field.readOnly).toBe(false)
      vi.advanceTimersByTime(CARET_REST_MS)
      expect(field.readOnly).toBe(true)
    }
  })

  test('input meanwhile puts the rest off by the whole time from the last input', () => {
    vi.advanceTimersByTime(CARET_REST_MS - 100)
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }))
    vi.advanceTimersByTime(CARET_REST_MS - 1)
    expect(field.readOnly).toBe(false)
    vi.advanceTimersByTime(1)
    expect(field.readOnly).toBe(true)
  })

  test('a resting field that loses the focus is editable where the focus went, and nothing else rests', () => {
    vi.advanceTimersByTime(CARET_REST_MS)
    ;(document.getElementById('b') as HTMLButtonElement).focus()
    expect(field.readOnly).toBe(false)
    vi.advanceTimersByTime(CARET_REST_MS * 2)
    expect(field.readOnly).toBe(false)
    ;(document.getElementById('cb') as HTMLInputElement).focus()
    vi.advanceTimersByTime(CARET_REST_MS * 2)
    expect((document.getElementById('cb') as HTMLInputElement).readOnly).toBe(false)
  })

  test('a field made read-only by its owner stays so after a wake', () => {
    field.readOnly = true
    vi.advanceTimersByTime(CARET_REST_MS)
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }))
    expect(field.readOnly).toBe(true)
  })
})
