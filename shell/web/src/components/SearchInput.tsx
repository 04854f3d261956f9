import React, { useEffect, useRef } from 'react'
import { useTranslationFunction } from '../i18n'
import { BackendRemote } from '../backend-com'
import { useDialog } from '../hooks/dialog'
import QrCode from '../dialogs/qr/QrCode'
import { IconButton } from './Icon'
import { selectedAccountId } from '../services'

export function SearchInputButton({
  icon,
  onClick,
  size = 20,
  label,
  dataTestid,
}: {
  icon: string
  onClick: () => void
  size?: number
  label: string
  dataTestid?: string
}) {
  return (
    <span className="av-search-input-button" data-testid={dataTestid}>
      <IconButton icon={icon} size={size} label={label} onClick={onClick} />
    </span>
  )
}

/**
 * The chat list's search field. While it holds text (or when the owner wants a clear
 * button anyway) the button empties it; otherwise it shows the own invitation QR code.
 */
export default function SearchInput({
  onChange,
  value,
  id,
  inputRef,
  onClear,
}: {
  onChange: (value: string) => void
  value: string
  id: string
  inputRef?: React.RefObject<HTMLInputElement | null>
  onClear?: () => void
}) {
  const tx = useTranslationFunction()
  const { openDialog } = useDialog()
  const own = useRef<HTMLInputElement>(null)
  const ref = inputRef ?? own
  useEffect(() => ref.current?.focus(), [ref])

  const showClear = value.length > 0 || onClear !== undefined
  const clear = () => {
    onChange('')
    onClear?.()
    ref.current?.focus()
  }
  const showQr = async () => {
    const accountId = selectedAccountId()
    const [qrCode, svg] = await BackendRemote.rpc.getChatSecurejoinQrCodeSvg(accountId, null)
    openDialog(QrCode, { qrCode, qrCodeSVG: svg, selectScan: false, scanContext: 'DEFAULT' })
  }

  return (
    <div role="search" className="av-search-input" aria-label={tx('search_explain')}>
      <input
        id={id}
        ref={ref}
        type="search"
        className="av-search-field"
        placeholder={tx('search')}
        value={value}
        spellCheck={false}
        aria-keyshortcuts="Control+F"
        onChange={event => onChange(event.target.value)}
      />
      {showClear ? (
        <SearchInputButton icon="cross" label={tx('clear_search')} onClick={clear} dataTestid="search-clear" />
      ) : (
        <SearchInputButton icon="qr" size={17} label={tx('qrscan_title')} onClick={() => void showQr()} dataTestid="search-qr" />
      )}
    </div>
  )
}
