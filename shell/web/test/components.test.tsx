import React, { useState } from 'react'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { services } from '../src/services'
import { AccountId } from '../src/backend/generated'

const qrCall = vi.fn(async (_account: number, _chat: number | null) => ['https://i.avelin.chat/#X', '<svg/>'] as [string, string])
const muteCall = vi.fn(async (_account: number, _chat: number, _duration: unknown) => null)
const mediaCall = vi.fn(async (_account: number, _chat: number, _type: string) => [] as number[])
vi.mock('../src/backend-com', () => ({
  BackendRemote: { rpc: { getChatSecurejoinQrCodeSvg: qrCall, setChatMuteDuration: muteCall, getChatMedia: mediaCall } },
  onAVEvent: () => () => {},
}))
vi.mock('../runtime/runtime', () => ({ runtime: { transformBlobURL: (p: string) => 'blob:' + p } }))
// the QR dialog has a browser suite of its own; here only what the button opens it with
vi.mock('../src/dialogs/qr/QrCode', async () => {
  const { useEffect } = await import('react')
  return {
    default: function QrCode(props: Record<string, unknown>) {
      useEffect(() => {
        const plain = Object.fromEntries(Object.entries(props).filter(([, v]) => typeof v !== 'function'))
        ;((window as unknown as { __stubDialogs?: Recorded[] }).__stubDialogs ??= []).push({ name: 'QrCode', props: plain })
      }, [props])
      return null
    },
  }
})

const { default: SearchInput } = await import('../src/components/SearchInput')
const { ProfileInfoHeader, Switch } = await import('../src/components/shared')
const { DialogContextProvider } = await import('../src/components/DialogStack')
const { useChatDialog } = await import('../src/main-screen/chatActions')
const { default: RecentApps } = await import('../src/main-screen/RecentApps')

type Recorded = { name: string; props: Record<string, unknown> }
const opened = () => ((window as unknown as { __stubDialogs?: Recorded[] }).__stubDialogs ?? []).map(d => [d.name, d.props])

afterEach(cleanup)
beforeEach(() => {
  ;(window as unknown as { __stubDialogs?: Recorded[] }).__stubDialogs = []
  services.selectedAccountId = AccountId(4)
  qrCall.mockClear()
})

function OwnedSearch({ onClear }: { onClear?: () => void }) {
  const [value, setValue] = useState('')
  return <SearchInput id="search" value={value} onChange={setValue} onClear={onClear} />
}

describe('search field', () => {
  test('shows the QR button while empty and the clear button once a character is typed', async () => {
    render(<DialogContextProvider><OwnedSearch /></DialogContextProvider>)
    const field = screen.getByRole('searchbox') as HTMLInputElement
    expect(document.activeElement).toBe(field)
    expect(screen.queryByTestId('search-clear')).toBeNull()
    fireEvent.change(field, { target: { value: 'a' } })
    expect(screen.queryByTestId('search-qr')).toBeNull()
    fireEvent.click(screen.getByTestId('search-clear').querySelector('button')!)
    expect(field.value).toBe('')
    expect(screen.getByTestId('search-qr')).toBeTruthy()
  })

  test('an owner with a clear handler always gets the clear button, and the handler runs', () => {
    const onClear = vi.fn()
    render(<DialogContextProvider><OwnedSearch onClear={onClear} /></DialogContextProvider>)
    expect(screen.queryByTestId('search-qr')).toBeNull()
    fireEvent.click(screen.getByTestId('search-clear').querySelector('button')!)
    expect(onClear).toHaveBeenCalledTimes(1)
  })

  test('the QR button shows the own invitation code without a chat, on the show tab', async () => {
    render(<DialogContextProvider><OwnedSearch /></DialogContextProvider>)
    await act(async () => fireEvent.click(screen.getByTestId('search-qr').querySelector('button')!))
    expect(qrCall).toHaveBeenCalledWith(4, null)
    expect(opened()).toEqual([['QrCode', { qrCode: 'https://i.avelin.chat/#X', qrCodeSVG: '<svg/>', selectScan: false, scanContext: 'DEFAULT' }]])
  })
})

describe('switch', () => {
  test('an owner that ignores the change keeps the old value shown', () => {
    const reported: boolean[] = []
    render(<Switch checked={false} label="Mute" onChange={v => reported.push(v)} />)
    const box = screen.getByRole('switch') as HTMLInputElement
    fireEvent.click(box)
    expect(reported).toEqual([true])
    expect(box.checked).toBe(false)
  })
})

describe('profile header', () => {
  test.each([
    ['a picture opens full screen', 'avatar.png', false, 'blob:avatar.png'],
    ['full screen can be turned off', 'avatar.png', true, null],
    ['an initial has nothing to open', null, false, null],
  ])('%s', async (_name, avatarPath, disableFullscreen, shown) => {
    const { container } = render(
      <DialogContextProvider>
        <ProfileInfoHeader avatarPath={avatarPath} color="#aa3300" displayName="Alice" disableFullscreen={disableFullscreen} />
      </DialogContextProvider>,
    )
    expect(screen.getByTestId('profile-name').textContent).toBe('Alice')
    const button = container.querySelector('.av-avatar-button')
    if (button) fireEvent.click(button)
    // the dialog's code loads on first opening
    if (shown) expect((await screen.findByTestId('fullscreen-avatar-img')).getAttribute('src')).toBe(shown)
    else expect(screen.queryByTestId('fullscreen-avatar-img')).toBeNull()
    if (!avatarPath) expect(container.querySelector('.initial')!.textContent).toBe('A')
  })
})

describe('emoji picker', () => {
  test.each([
    ['outline', 'outline'],
    ['"outline"', 'outline'],
    ['solid', 'solid'],
    ['round', 'solid'],
    ['', 'solid'],
  ])('category icon style %j counts as %s', async (value, expected) => {
    const { categoryIconStyle } = await import('../src/components/EmojiPicker')
    const root = document.createElement('div')
    root.style.setProperty('--SPECIAL-emoji-picker-category-icon-style', value)
    document.body.append(root)
    expect(categoryIconStyle(root)).toBe(expected)
    root.remove()
  })
})

describe('chat dialogs', () => {
  function MuteButton() {
    const { openMuteChatDialog } = useChatDialog(4)
    return <button type="button" onClick={() => openMuteChatDialog(12)}>mute</button>
  }

  test('the mute dialog starts at off and saves the chosen duration for the chat', async () => {
    render(<DialogContextProvider><MuteButton /></DialogContextProvider>)
    fireEvent.click(screen.getByText('mute'))
    const dialog = await screen.findByTestId('small-select-dialog')
    expect((dialog.querySelector('input[type="radio"]:checked') as HTMLInputElement).value).toBe('0')
    fireEvent.click(screen.getByLabelText('mute_for_one_day'))
    await act(async () => fireEvent.click(screen.getByText('save_desktop')))
    expect(muteCall.mock.calls).toEqual([[4, 12, { kind: 'Until', duration: 86400 }]])
    expect(screen.queryByTestId('small-select-dialog')).toBeNull()
  })
})

describe('recently used apps', () => {
  test('switching chats quickly asks for the apps of the first and of the last chat only', async () => {
    vi.useFakeTimers()
    try {
      mediaCall.mockClear()
      const { rerender } = render(<RecentApps accountId={4} chatId={10} />)
      for (const chatId of [11, 12, 13, 14]) rerender(<RecentApps accountId={4} chatId={chatId} />)
      expect(mediaCall.mock.calls.map(c => c[1])).toEqual([10])
      await act(async () => vi.advanceTimersByTime(50))
      expect(mediaCall.mock.calls.map(c => c.slice(0, 3))).toEqual([
        [4, 10, 'Webxdc'],
        [4, 14, 'Webxdc'],
      ])
    } finally {
      vi.useRealTimers()
    }
  })
})
