import type { Qr, AccountId, ChatId, ContactId } from './backend/generated'
import type { TranslateFunction } from '../shared/localize'
import { proxyLabel } from './dialogs/proxy/proxyState'
import { ScanContext } from './scanContext'

export { ScanContext }

export type ScannedQr = { qr: Qr; scannedText: string }

const ALLOWED_UNCONFIGURED = new Set(['account', 'askVerifyContact', 'askVerifyGroup', 'askJoinBroadcast', 'backup2', 'login', 'text', 'url'])
const ALLOWED_OTHER_SERVER = new Set(['account', 'login', 'askVerifyGroup', 'askVerifyContact', 'askJoinBroadcast'])
const JOIN_KINDS = new Set(['askVerifyContact', 'askVerifyGroup', 'askJoinBroadcast'])

const WITHDRAW_REVIVE: Record<string, { key: string; sub?: (qr: any) => string; header: string }> = {
  withdrawVerifyContact: { key: 'withdraw_verifycontact_explain', header: 'withdraw_qr_code' },
  reviveVerifyContact: { key: 'revive_verifycontact_explain', header: 'revive_qr_code' },
  withdrawVerifyGroup: { key: 'withdraw_verifygroup_explain', sub: qr => qr.grpname, header: 'withdraw_qr_code' },
  reviveVerifyGroup: { key: 'revive_verifycontact_explain', header: 'revive_qr_code' },
  withdrawJoinBroadcast: { key: 'withdraw_joinbroadcast_explain', sub: qr => qr.name, header: 'withdraw_qr_code' },
  reviveJoinBroadcast: { key: 'revive_verifycontact_explain', header: 'revive_qr_code' },
}

/** What processing a scanned text needs from the page. */
export type QrDeps = {
  tx: TranslateFunction
  processQr: (accountId: AccountId, text: string) => Promise<ScannedQr>
  isConfigured: (accountId: AccountId) => Promise<boolean>
  getConfig: (accountId: AccountId, key: string) => Promise<string | null>
  getContactName: (accountId: AccountId, contactId: ContactId) => Promise<string>
  setConfigFromQr: (accountId: AccountId, text: string) => Promise<void>
  alert: (message: string) => Promise<void>
  confirm: (options: { message: string; header?: string; confirmLabel?: string }) => Promise<boolean>
  openMailto: (accountId: AccountId, text: string) => Promise<void>
  secureJoin: (accountId: AccountId, scanned: ScannedQr) => Promise<number | null>
  openChat: (accountId: AccountId, chatId: ChatId) => void
  startInstantOnboarding: (accountId: AccountId, scanned: ScannedQr) => Promise<void>
  openAddTransport: (accountId: AccountId, text: string, target: string, multiDevice: boolean) => Promise<boolean>
  openTransports: (accountId: AccountId) => void
  openReceiveBackup: (text: string) => void
  openProxy: (accountId: AccountId, url: string) => void
  openCopyContent: (message: string, content: string) => void
  log: { error: (...args: unknown[]) => void }
}

/** Classifies a scanned text and does what its kind asks; the callback runs exactly once. */
export async function processQrText(
  deps: QrDeps,
  accountId: AccountId,
  text: string,
  context: ScanContext = ScanContext.DEFAULT,
  callback?: () => void,
): Promise<void> {
  const { tx } = deps
  try {
    let scanned: ScannedQr
    try {
      scanned = await deps.processQr(accountId, text)
    } catch (error) {
      deps.log.error('failed to process qr code', error)
      await deps.alert(`${tx('qrscan_failed')}\n\n${text}`)
      return
    }
    const { qr } = scanned
    if (qr.kind === 'backupTooNew') {
      await deps.alert(tx('multidevice_receiver_needs_update'))
      return
    }
    if (
      (context === ScanContext.TRANSFER_BACKUP && qr.kind !== 'backup2') ||
      (context === ScanContext.OTHER_SERVER && !ALLOWED_OTHER_SERVER.has(qr.kind))
    ) {
      await deps.alert(tx('qraccount_qr_code_cannot_be_used'))
      return
    }
    if (text.toLowerCase().startsWith('mailto:')) {
      if ((await deps.getConfig(accountId, 'is_brisko')) === '1') {
        await deps.alert(tx('invalid_unencrypted_explanation'))
      } else {
        await deps.openMailto(accountId, text)
      }
      return
    }
    const configured = await deps.isConfigured(accountId)
    if (!configured && !ALLOWED_UNCONFIGURED.has(qr.kind)) {
      await deps.alert(tx('need_to_be_logged_in'))
      return
    }
    if (qr.kind === 'account' || qr.kind === 'login') {
      if (configured) {
        const target = qr.kind === 'account' ? qr.domain : qr.address
        const multiDevice = (await deps.getConfig(accountId, 'bcc_self')) === '1'
        if (await deps.openAddTransport(accountId, text, target, multiDevice)) deps.openTransports(accountId)
      } else {
        await deps.startInstantOnboarding(accountId, scanned)
      }
      return
    }
    if (JOIN_KINDS.has(qr.kind)) {
      if (!configured) {
        await deps.startInstantOnboarding(accountId, scanned)
      } else {
        const chatId = await deps.secureJoin(accountId, scanned)
        if (chatId) deps.openChat(accountId, chatId)
      }
      return
    }
    if (qr.kind === 'backup2') {
      if (configured) await deps.alert(tx('need_to_be_logged_out'))
      else deps.openReceiveBackup(text)
      return
    }
    if (qr.kind === 'fprOk') {
      const name = qr.contact_id === null ? '' : await deps.getContactName(accountId, qr.contact_id)
      await deps.confirm({ message: `The fingerprint of ${name} is valid!`, confirmLabel: tx('ok') })
      return
    }
    const wr = WITHDRAW_REVIVE[qr.kind]
    if (wr) {
      const yes = await deps.confirm({ message: tx(wr.key, wr.sub?.(qr)), header: tx(wr.header), confirmLabel: tx(wr.header) })
      if (yes) {
        try {
          await deps.setConfigFromQr(accountId, text)
        } catch (error) {
          await deps.alert(error instanceof Error ? error.message : String((error as { message?: string })?.message ?? error))
        }
      }
      return
    }
    if (qr.kind === 'proxy') {
      // the question names the server only: a login or secret in the code stays off the screen
      const { protocol, label } = proxyLabel(qr.url)
      if (await deps.confirm({ message: tx('proxy_use_proxy_confirm', `${protocol}://${label}`), confirmLabel: tx('ok') })) {
        deps.openProxy(accountId, qr.url)
      }
      return
    }
    if (configured) {
      deps.openCopyContent(tx(qr.kind === 'url' ? 'qrscan_contains_url' : 'qrscan_contains_text', text), text)
    } else {
      await deps.alert(tx('qraccount_qr_code_cannot_be_used'))
    }
  } finally {
    callback?.()
  }
}

export function parseMailto(text: string): { to: string | null; subject?: string; body?: string } {
  if (!/^mailto:/i.test(text)) {
    throw new Error("not a mailto link, doesn't start with 'mailto:': " + text)
  }
  const url = new URL(text)
  const fromPath = decodeURIComponent(url.pathname).trim()
  const to = fromPath || (url.searchParams.get('to') ?? '').trim() || null
  const subject = url.searchParams.get('subject') || undefined
  const body = url.searchParams.get('body') || undefined
  return { to, subject, body }
}

export function mailtoMessageText({ subject, body }: { subject?: string; body?: string }): string | undefined {
  if (subject && body) return `${subject}\n\n${body}`
  return subject ?? body
}

export const INVITE_HOST = 'i.avelin.chat'

export function isInviteLink(text: string): boolean {
  const lower = text.toLowerCase()
  return lower.startsWith(`https://${INVITE_HOST}/`) && lower.includes('#')
}

export type InviteLinkInfo = { kind: 'group'; name: string } | { kind: 'contact'; name: string; address: string } | { kind: 'other' }

/**
 * What an invite link names, read from its own text. The core's reading of a link stores the
 * contact it names, keyed by its key: a link still being typed would store a cut address
 * ("bob@e"), which the finished link could no longer move, and the join would go there.
 */
export function readInviteLink(link: string): InviteLinkInfo {
  const params = new Map<string, string>()
  for (const piece of link.slice(link.indexOf('#') + 1).split('&')) {
    const parts = piece.split('=')
    if (parts.length === 2) params.set(parts[0], parts[1])
  }
  const text = (key: string): string | null => {
    const value = params.get(key)
    if (value === undefined) return null
    try {
      return decodeURIComponent(value.replace(/\+/g, '%20'))
    } catch {
      return null
    }
  }
  // a name cut short by its sender ends in "_"
  const name = (key: string) => text(key)?.replace(/_$/, '…') ?? null
  const group = name('g')
  if (group && params.has('x')) return { kind: 'group', name: group }
  const address = text('a')?.trim()
  if (address && params.has('i') && params.has('s')) return { kind: 'contact', name: name('n') || address, address }
  return { kind: 'other' }
}

export type LinkRoute = 'mailto' | 'browser' | 'copy'

/** Where a clicked link goes; the scheme is compared without regard to case. */
export function routeLink(link: string): LinkRoute {
  if (/^mailto:/i.test(link)) return 'mailto'
  if (/^https?:/i.test(link)) return 'browser'
  return 'copy'
}
