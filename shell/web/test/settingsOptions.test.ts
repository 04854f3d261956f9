import { describe, expect, test } from 'vitest'
import {
  connectivityLabel,
  deletionLabel,
  deletionOptions,
  downloadLimitLabel,
  downloadLimitOptions,
  themeOptionList,
  volumeLabel,
  volumeOptions,
} from '../src/settings/options'

// keys stand for their texts; a substitution follows in brackets
const tx = (key: string, sub?: string | string[]) => (sub === undefined ? key : `${key}[${String(sub)}]`)

describe('settings choices', () => {
  test.each([
    [0.3, '30%'],
    [0, 'muted'],
    [1, '100%'],
    [0.5, '50%'],
  ])('volume %s reads %s', (v, label) => expect(volumeLabel(v, tx)).toBe(label))

  test('the volume list: muted and ten steps', () => {
    const list = volumeOptions(tx)
    expect(list).toHaveLength(11)
    expect(list[0]).toEqual(['0', 'muted'])
    expect(list[3]).toEqual(['0.3', '30%'])
    expect(list[10]).toEqual(['1', '100%'])
  })

  const themes = [
    { name: 'Light', address: 'av:light', is_prototype: false },
    { name: 'Rocket', address: 'av:dev_rocket', is_prototype: true },
    { name: 'Mine', address: 'custom:mine', is_prototype: false },
  ]
  test.each([
    ['a prototype is hidden', 'av:light', false, ['system', 'av:light', 'custom:mine']],
    ['unless it is active', 'av:dev_rocket', false, ['system', 'av:light', 'av:dev_rocket', 'custom:mine']],
    ['or in development mode', 'system', true, ['system', 'av:light', 'av:dev_rocket', 'custom:mine']],
  ])('theme options: %s', (_, active, devmode, addresses) => {
    expect(themeOptionList(themes, active, devmode, tx).map(o => o[0])).toEqual(addresses)
  })
  test('theme labels name custom themes and prototypes', () => {
    expect(themeOptionList(themes, 'system', true, tx).map(o => o[1])).toEqual(['automatic', 'Light', 'Rocket (prototype)', 'Mine (Custom)'])
  })

  test('download limits in binary units', () => {
    expect(downloadLimitOptions(tx).map(o => o[1])).toEqual([
      'pref_show_emails_all',
      'up_to_x_most_worse_quality_images[160 KiB]',
      'up_to_x_most_balanced_quality_images[640 KiB]',
      'up_to_x[5 MiB]',
      'up_to_x[25 MiB]',
    ])
    expect(downloadLimitLabel('163840', tx)).toBe('up_to_x[160 KiB]')
    expect(downloadLimitLabel('0', tx)).toBe('pref_show_emails_all')
  })

  test.each([
    [0, 'never'],
    [1, 'autodel_at_once'],
    [604800, 'autodel_after_1_week'],
    [7200, '7200 seconds'],
  ])('deletion after %i reads %s', (s, label) => expect(deletionLabel(s, tx)).toBe(label))
  test('only the server offers deleting at once', () => {
    expect(deletionOptions(false, tx).map(o => o[0])).toEqual(['0', '3600', '86400', '604800', '3024000', '31536000'])
    expect(deletionOptions(true, tx).map(o => o[0])).toEqual(['0', '1', '3600', '86400', '604800', '3024000', '31536000'])
  })

  test.each([
    [4000, 'connectivity_connected'],
    [3500, 'connectivity_updating'],
    [2000, 'connectivity_connecting'],
    [1000, 'connectivity_not_connected'],
  ])('connectivity %i reads %s', (v, label) => expect(connectivityLabel(v, tx)).toBe(label))
})
