// The text of the log dialog: versions, runtime and core information, then the log itself.
// Built from plain values so that it can be checked without a host.
import type { RuntimeInfo } from '../../runtime/types'

export type Failed = { error: string }
const failed = (v: unknown): v is Failed => typeof v === 'object' && v !== null && 'error' in v

export type LogReportInput = {
  runtimeName: string
  runtimeInfo: RuntimeInfo
  systemInfo: Record<string, string>
  /** the selected account's information, or nothing without a selected account */
  account?: { id: number; info: Record<string, string> | Failed; storage: string | Failed }
  log: string | (Failed & { location: string })
}

const WARNING =
  '** This log may contain sensitive information. If you want to post it publicly, you may examine and edit it beforehand. **'

export function buildLogReport({ runtimeName, runtimeInfo, systemInfo, account, log }: LogReportInput): string {
  const { versions, buildInfo, ...rest } = runtimeInfo
  const lines = [
    WARNING,
    '',
    `AV Desktop Version: ${buildInfo.VERSION} (git: ${buildInfo.GIT_REF})`,
    `Core Version: ${systemInfo.avelin_core_version ?? ''}`,
    `Runtime: ${runtimeName}`,
    '',
    '[Versions]',
    ...versions.map(v => `${v.label}=${v.value}`),
    `SQLite=${systemInfo.sqlite_version ?? ''}`,
    '',
    '[Runtime Info]',
    ...Object.entries(rest).map(([k, v]) => `${k}=${typeof v === 'object' && v !== null ? JSON.stringify(v) : String(v)}`),
  ]
  if (buildInfo.BUILD_TIMESTAMP && buildInfo.BUILD_TIMESTAMP !== '0') lines.push(`buildTimestamp=${buildInfo.BUILD_TIMESTAMP}`)
  lines.push('')
  if (account) {
    lines.push('[Brisko Core Info | About Current Profile]', `Selected Profile ID: ${account.id}`)
    if (failed(account.info)) lines.push(`failed to get info=${account.info.error}`)
    else lines.push(...Object.entries(account.info).map(([k, v]) => `${k}=${v}`))
    lines.push(failed(account.storage) ? `failed to get storage report: ${account.storage.error}` : account.storage)
  } else {
    lines.push('[Brisko Core Info]', 'Selected Profile ID: no profile selected')
    lines.push(...Object.entries(systemInfo).map(([k, v]) => `${k}=${v}`))
  }
  lines.push('', '[Log]')
  lines.push(failed(log) ? `failed to read log at ${log.location}\nError: ${log.error}` : log)
  return lines.join('\n')
}

/** The name the shared log file gets: the time in UTC notation, blanks as "_". */
export function logFileName(now: Date): string {
  return `avelin_desktop_log_${now.toUTCString().replace(/ /g, '_')}.log.txt`
}
