import React from 'react'
import { describe, expect, test, vi } from 'vitest'
import { render } from '@testing-library/react'

// the processing ends at once and calls back, as it does for a text or after a join
const processQr = vi.fn(async (_account: number, _text: string, _context: unknown, done?: () => void) => done?.())
vi.mock('../src/backend-com', () => ({ BackendRemote: { rpc: {} }, onAVEvent: () => () => {} }))
vi.mock('../src/dialogs/contactList', () => ({ selectedAccountId: () => 1 }))
vi.mock('../src/hooks/useProcessQr', () => ({ useProcessQr: () => processQr }))
let scanned: (text: string) => void = () => {}
vi.mock('../src/dialogs/qr/ScanBody', () => ({
  ScanBody: ({ onScanSuccess }: { onScanSuccess: (text: string) => void }) => {
    scanned = onScanSuccess
    return null
  },
  useScanFailedAlert: () => () => {},
}))

const { QrCodeScanQrInner } = await import('../src/dialogs/qr/QrCodeScan')

describe('the scanner that processes what it reads', () => {
  test('a code read again while the scanner is closing is not processed a second time', async () => {
    // the dialog closes on the next render: the camera's frames may still arrive until then
    const onClose = vi.fn()
    render(<QrCodeScanQrInner onClose={onClose} scanContext={'default' as never} accountId={1} />)
    scanned('https://i.example/#code')
    await vi.waitFor(() => expect(onClose).toHaveBeenCalledTimes(1))
    scanned('https://i.example/#code')
    scanned('')
    await Promise.resolve()
    expect(processQr.mock.calls.map(c => c.slice(0, 2))).toEqual([[1, 'https://i.example/#code']])
    expect(onClose).toHaveBeenCalledTimes(1)
  })
})
