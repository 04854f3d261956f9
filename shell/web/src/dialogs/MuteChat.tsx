import React from 'react'
import { BackendRemote } from '../backend-com'
import type { MuteDuration, ChatId } from '../backend/generated'
import { useTranslationFunction } from '../i18n'
import SmallSelectDialog from './SmallSelectDialog'
import type { DialogProps } from '../components/Dialog'
import { MUTE_CHOICES } from '../main-screen/chatActions'
import { selectedAccountId } from '../services'

// read when the dialog shows: the chat operations that open it are where the choices live
const durations = (): [string, MuteDuration][] => [['off', { kind: 'NotMuted' }], ...MUTE_CHOICES]

/** How long a chat stays muted; "off" is chosen at first. */
export default function MuteChat({ chatId, onClose }: { chatId: ChatId } & DialogProps) {
  const tx = useTranslationFunction()
  const accountId = selectedAccountId()
  const choices = durations()
  return (
    <SmallSelectDialog
      title={tx('menu_mute')}
      initialSelectedValue="0"
      values={choices.map(([label], i) => [String(i), tx(label)])}
      onSave={value => void BackendRemote.rpc.setChatMuteDuration(accountId, chatId, choices[Number(value)][1])}
      onClose={onClose}
    />
  )
}
