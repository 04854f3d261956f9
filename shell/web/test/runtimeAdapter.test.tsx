import React from 'react'
import { describe, expect, test, vi } from 'vitest'
import { act, render } from '@testing-library/react'
import type { Runtime } from '../runtime/types'

// The QR handling is a chunk fetched after the first paint: a link the host opens sooner must
// wait for it, not be dropped, and go to the account selected when it came.
const processQr = vi.fn(async (_account: number, _text: string) => {})
const hooks: Partial<Runtime> = { setNotificationCallback: () => {} }
vi.mock('../runtime/runtime', () => ({ runtime: hooks }))
vi.mock('../src/backend-com', () => ({ BackendRemote: { rpc: {} }, onAVEvent: () => () => {} }))
const handling = vi.fn(() => processQr)
vi.mock('../src/hooks/useProcessQr', () => ({ useProcessQr: handling }))
let paint = () => {}
vi.mock('../shared/util', async load => ({ ...(await load<object>()), afterPaint: (run: () => void) => void (paint = run) }))

const { default: RuntimeAdapter } = await import('../src/RuntimeAdapter')
const { DialogContextProvider } = await import('../src/components/DialogStack')
const { services } = await import('../src/services')

const mount = () =>
  render(
    <DialogContextProvider>
      <RuntimeAdapter accountId={3} />
    </DialogContextProvider>,
  )

describe('links the host opens', () => {
  test('links that come before the handling has loaded are processed in order, each for the account selected when it came', async () => {
    processQr.mockClear()
    mount()
    services.selectedAccountId = 3
    act(() => hooks.onOpenQrUrl!('openpgp4fpr:AAA'))
    services.selectedAccountId = 4
    act(() => hooks.onOpenQrUrl!('mailto:b@example.org'))
    await vi.waitFor(() => expect(processQr).toHaveBeenCalledTimes(2))
    expect(processQr.mock.calls).toEqual([
      [3, 'openpgp4fpr:AAA'],
      [4, 'mailto:b@example.org'],
    ])
    // once loaded, a link goes straight through; the painted screen's load changes nothing
    act(() => paint())
    act(() => hooks.onOpenQrUrl!('avlogin:c@example.org'))
    await vi.waitFor(() => expect(processQr).toHaveBeenCalledTimes(3))
    expect(processQr.mock.calls[2]).toEqual([4, 'avlogin:c@example.org'])
  })

  test('the handling loads after the first paint without a link, and a link without a selected account is refused', async () => {
    processQr.mockClear()
    handling.mockClear()
    mount()
    act(() => paint())
    services.selectedAccountId = undefined
    expect(() => hooks.onOpenQrUrl!('openpgp4fpr:AAA')).toThrow('accountId is not set')
    await vi.waitFor(() => expect(handling).toHaveBeenCalled())
    await act(async () => {})
    services.selectedAccountId = 5
    hooks.onOpenQrUrl!('openpgp4fpr:BBB')
    expect(processQr.mock.calls).toEqual([[5, 'openpgp4fpr:BBB']])
  })
})
