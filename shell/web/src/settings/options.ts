// The choices of the settings selectors and how their values read, from plain values.
import { filesize } from 'filesize'

type Tx = (key: string, substitution?: string | string[]) => string
export type Option = [value: string, label: string]
export type ThemeInfo = { name: string; address: string; is_prototype: boolean }

const iec = (bytes: number) => filesize(bytes, { base: 2, standard: 'iec' }) as string

/** The in-chat sound volume: muted, then 10% to 100%. */
export function volumeOptions(tx: Tx): Option[] {
  return [['0', tx('muted')], ...Array.from({ length: 10 }, (_, i): Option => [String((i + 1) / 10), `${(i + 1) * 10}%`])]
}
export const volumeLabel = (volume: number, tx: Tx) => (volume === 0 ? tx('muted') : `${Math.round(volume * 100)}%`)

/** "system" first; prototypes only while active or in development mode. */
export function themeOptions(themes: ThemeInfo[], active: string, devmode: boolean): ThemeInfo[] {
  return themes.filter(t => !t.is_prototype || devmode || t.address === active)
}
export function themeOptionList(themes: ThemeInfo[], active: string, devmode: boolean, tx: Tx): Option[] {
  return [
    ['system', tx('automatic')],
    ...themeOptions(themes, active, devmode).map((t): Option => [
      t.address,
      t.name + (t.address.startsWith('custom') ? ' (Custom)' : '') + (t.is_prototype ? ' (prototype)' : ''),
    ]),
  ]
}
export function themeLabel(active: string, themes: ThemeInfo[] | null, tx: Tx): string {
  if (active === 'system') return tx('automatic')
  return themes?.find(t => t.address === active)?.name ?? 'Loading...'
}

/** Automatic download of messages up to a size. */
export function downloadLimitOptions(tx: Tx): Option[] {
  return [
    ['0', tx('pref_show_emails_all')],
    ['163840', tx('up_to_x_most_worse_quality_images', iec(163840))],
    ['655360', tx('up_to_x_most_balanced_quality_images', iec(655360))],
    ['5242880', tx('up_to_x', iec(5242880))],
    ['26214400', tx('up_to_x', iec(26214400))],
  ]
}
export const downloadLimitLabel = (value: string, tx: Tx) => (value === '0' ? tx('pref_show_emails_all') : tx('up_to_x', iec(Number(value))))

const DELETION_LABELS: Record<number, string> = {
  0: 'never',
  1: 'autodel_at_once',
  3600: 'autodel_after_1_hour',
  86400: 'autodel_after_1_day',
  604800: 'autodel_after_1_week',
  3024000: 'after_5_weeks',
  31536000: 'autodel_after_1_year',
}
export const deletionLabel = (seconds: number, tx: Tx) => (DELETION_LABELS[seconds] ? tx(DELETION_LABELS[seconds]) : `${seconds} seconds`)
/** The device offers no "at once"; the server does. */
export function deletionOptions(server: boolean, tx: Tx): Option[] {
  return [0, ...(server ? [1] : []), 3600, 86400, 604800, 3024000, 31536000].map((s): Option => [String(s), deletionLabel(s, tx)])
}

/** The connectivity word of the settings' main page. */
export function connectivityLabel(value: number, tx: Tx): string {
  if (value >= 4000) return tx('connectivity_connected')
  if (value >= 3000) return tx('connectivity_updating').replace('…', '')
  if (value >= 2000) return tx('connectivity_connecting').replace('…', '')
  return tx('connectivity_not_connected')
}
