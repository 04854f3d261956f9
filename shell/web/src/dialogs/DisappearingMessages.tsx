import React, { useState } from 'react'
import { runtime } from '../../runtime/runtime'
import { BackendRemote } from '../backend-com'
import { useTranslationFunction } from '../i18n'
import { Radio, RadioGroup } from '../components/shared'
import Dialog, { DialogBody, DialogContent, DialogFooter, DialogHeader, FooterActionButton, FooterActions, type DialogProps } from '../components/Dialog'
import type { AccountId, ChatId } from '../backend/generated'
import { useEphemeralTimer } from './data'

/** The timers offered, in seconds, with their labels. */
export const DISAPPEARING_DURATIONS: [number, string][] = [
  [0, 'off'],
  [300, 'after_5_minutes'],
  [3600, 'autodel_after_1_hour'],
  [86400, 'autodel_after_1_day'],
  [604800, 'autodel_after_1_week'],
  [3024000, 'after_5_weeks'],
  [31536000, 'autodel_after_1_year'],
]

/** The disappearing-messages timer of one chat; a stored timer outside the list selects nothing. */
export default function DisappearingMessages({ accountId, chatId, onClose }: { accountId: AccountId; chatId: ChatId } & DialogProps) {
  const tx = useTranslationFunction()
  const stored = useEphemeralTimer(accountId, chatId)
  const [chosen, setTimer] = useState<number | null>(null)
  const timer = chosen ?? stored
  const save = async () => {
    if (timer !== null) await BackendRemote.rpc.setChatEphemeralTimer(accountId, chatId, timer)
    onClose()
  }
  return (
    <Dialog onClose={onClose} dataTestid="disappearing-messages-dialog">
      <DialogHeader title={tx('ephemeral_messages')} />
      <DialogBody>
        <DialogContent>
          <RadioGroup name="disappearing-messages" selectedValue={timer === null ? '' : String(timer)} onChange={v => setTimer(Number(v))}>
            {DISAPPEARING_DURATIONS.map(([seconds, label]) => (
              <Radio key={seconds} value={String(seconds)} label={tx(label)} />
            ))}
          </RadioGroup>
          <p className="disappearing-hint">{tx('ephemeral_messages_hint')}</p>
        </DialogContent>
      </DialogBody>
      <DialogFooter>
        <FooterActions align="spaceBetween">
          <FooterActionButton onClick={() => runtime.openHelpWindow('ephemeralmsgs')}>{tx('learn_more')}</FooterActionButton>
          <div className="av-footer-actions">
            <FooterActionButton onClick={() => onClose()}>{tx('cancel')}</FooterActionButton>
            <FooterActionButton styling="primary" onClick={() => void save()} dataTestid="disappearing-save">
              {tx('save_desktop')}
            </FooterActionButton>
          </div>
        </FooterActions>
      </DialogFooter>
    </Dialog>
  )
}
