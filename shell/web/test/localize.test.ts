import { describe, expect, test } from 'vitest'
import { translate } from '../shared/localize'
import { logged } from './setup'

const messages = {
  plain: { message: 'Hello' },
  count: { one: 'one file', other: '%1$s files' },
  onlyOther: { other: 'some' },
  exact: { '0': 'nothing', one: 'one', other: 'many' },
  noOther: { one: 'one' },
  swapped: { message: '%2$s then %1$s' },
  sequential: { message: '%s then %s' },
  mixed: { message: '%1$s then %s' },
  digits: { message: 'count %d of %d' },
  missingSub: { message: '%1$s and %2$s' },
  noMessage: { one: 'x', other: 'y' },
}

describe('tx', () => {
  const tx = translate('en', messages)
  test.each([
    ['plain', undefined, undefined, 'Hello'],
    ['count', '1', { quantity: 1 }, 'one file'],
    ['count', '5', { quantity: 5 }, '5 files'],
    ['onlyOther', undefined, { quantity: 1 }, 'some'],
    ['onlyOther', undefined, { quantity: 7 }, 'some'],
    ['exact', undefined, { quantity: 0 }, 'nothing'],
    ['exact', undefined, 'other', 'many'],
    ['noOther', undefined, 'other', 'noOther:other'],
    ['noOther', undefined, { quantity: 3 }, 'noOther:3'],
    ['swapped', ['a', 'b'], undefined, 'b then a'],
    ['sequential', ['a', 'b'], undefined, 'a then b'],
    // the counter also moves at a positional placeholder
    ['mixed', ['a', 'b'], undefined, 'a then b'],
    ['digits', ['1', '2'], undefined, 'count 1 of 2'],
    ['swapped', '', undefined, '%2$s then %1$s'],
    ['swapped', [], undefined, '%2$s then %1$s'],
    ['missingSub', 'a', undefined, 'a and '],
    ['noMessage', undefined, undefined, 'noMessage:?'],
    ['absent', undefined, undefined, 'absent'],
  ] as const)('%s %j %j → %s', (key, subs, options, expected) => {
    expect(tx(key, subs as string | string[] | undefined, options as never)).toBe(expected)
  })

  test('missing keys, forms and substitutions are logged as errors on the localize channel', () => {
    tx('absent')
    tx('noOther', undefined, 'other')
    tx('missingSub', 'a')
    expect(logged.filter(l => l.channel === 'localize' && l.level === 'ERROR').map(l => l.args[0])).toEqual([
      "Missing translation for key 'absent'",
      "Missing quantity 'other' for key 'noOther'",
      "Missing 2. substitution for key 'missingSub'",
    ])
  })

  test('a locale without plural rules falls back to English rules', () => {
    const tx2 = translate('xx_INVALID-@@', messages)
    expect(tx2('count', '1', { quantity: 1 })).toBe('one file')
    expect(tx2('count', '3', { quantity: 3 })).toBe('3 files')
  })

  test('plural categories follow the language', () => {
    const pl = translate('pl', { n: { one: 'one', few: 'few', many: 'many', other: 'other' } })
    expect([1, 2, 5, 22].map(q => pl('n', undefined, { quantity: q }))).toEqual(['one', 'few', 'many', 'few'])
  })
})
