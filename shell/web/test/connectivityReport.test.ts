import { describe, expect, test } from 'vitest'
import { splitReport } from '../src/dialogs/connectivityReport'

describe('the connectivity report taken apart for the frame', () => {
  test.each([
    ['a style attribute is set aside', '<span style="color: red">a</span>', '<span data-report-style="color: red">a</span>'],
    ['in any case and quoting', "<P STYLE='a:b' Class=x>", "<P data-report-style='a:b' Class=x>"],
    ['handlers go, quoted or not', '<svg onload="x()" width=1 ONCLICK=y>', '<svg width=1>'],
    ['a ">" or attribute inside a quoted value stays', '<a title="1 > 0 onclick=z style=q" href="#">', '<a title="1 > 0 onclick=z style=q" href="#">'],
    ['text that reads like an attribute stays', '<p>style="x" onclick=y</p>', '<p>style="x" onclick=y</p>'],
    ['scripts and comments go', '<b>a</b><script>x()</script><!-- <i onclick=1> --><script src=y>', '<b>a</b>'],
  ])('%s', (_name, html, markup) => {
    expect(splitReport(html)).toEqual({ markup, sheets: [] })
  })

  test('style sheets come out in order, an unclosed one too', () => {
    expect(splitReport('<head><style>a{b:c}</style></head><style media="x">.d{e:f}</style><p>g</p><style>h{i:j}')).toEqual({
      markup: '<head></head><p>g</p>',
      sheets: ['a{b:c}', '.d{e:f}', 'h{i:j}'],
    })
  })
})
