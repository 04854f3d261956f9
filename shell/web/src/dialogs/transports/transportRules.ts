// What the relay dialogs show and ask, apart from the screen.
import type { EnteredLoginParam, Qr } from '../../backend/generated'

const MULTI_DEVICE_NOTE =
  '\n\nNote if using multi-device:\nbefore changing or adding transports make sure all other devices have at least version 2.33.0 installed. Otherwise they will run out of sync.'

/** The question before a scanned relay is added; with several devices it warns about their versions. */
export function addTransportQuestion(confirmLabel: string, target: string, multiDevice: boolean): string {
  return `${confirmLabel}\n ${target}` + (multiDevice ? MULTI_DEVICE_NOTE : '')
}

/** What a scanned code adds as a relay: the domain of an account code, the address of a login code. */
export function transportTarget(qr: Qr): string | null {
  if (qr.kind === 'account') return qr.domain
  if (qr.kind === 'login') return qr.address
  return null
}

export type TransportRow = { addr: string; domain: string; localPart: string; isDefault: boolean }

export function transportRows(transports: EnteredLoginParam[], configuredAddr: string | null): TransportRow[] {
  return transports.map(t => {
    const at = t.addr.lastIndexOf('@')
    return {
      addr: t.addr,
      domain: at < 0 ? t.addr : t.addr.slice(at + 1),
      localPart: at < 0 ? '' : t.addr.slice(0, at),
      isDefault: t.addr === configuredAddr,
    }
  })
}
