import type { EnteredLoginParam } from '../../backend/generated'

export const defaultCredentials = (): EnteredLoginParam => ({
  addr: '',
  password: '',
  imapUser: null,
  imapServer: null,
  imapPort: null,
  imapSecurity: null,
  certificateChecks: null,
  smtpUser: null,
  smtpPassword: null,
  smtpServer: null,
  smtpPort: null,
  smtpSecurity: null,
  oauth2: null,
})

const KEYS = new Set(Object.keys(defaultCredentials()))

/**
 * One edited field: empty becomes null (address and password stay texts), ports become
 * numbers. Returns null for an id that names no parameter.
 */
export function applyLoginField(params: EnteredLoginParam, id: string, value: string): EnteredLoginParam | null {
  if (!KEYS.has(id)) return null
  let next: unknown
  if (id === 'addr' || id === 'password') next = value
  else if (value === '') next = null
  else if (id === 'imapPort' || id === 'smtpPort') next = Number(value)
  else next = value
  return { ...params, [id]: next }
}
