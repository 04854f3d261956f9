// What handles the links the host opens (invitations, logins, mailto): a chunk of its own, as
// the first screen needs none of it until a link comes; the adapter keeps one that comes sooner.
import { useEffect } from 'react'
import { useProcessQr } from './hooks/useProcessQr'

export type ProcessQr = ReturnType<typeof useProcessQr>

/** Hands the QR processing of the current dialogs and account screens to `take`. */
export default function QrLinks({ take }: { take: (processQr: ProcessQr) => void }) {
  const processQr = useProcessQr()
  useEffect(() => take(processQr), [take, processQr])
  return null
}
