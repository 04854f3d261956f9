// Dialogs that explain one thing and lead to its help section.
import React from 'react'
import { runtime } from '../../runtime/runtime'
import { useTranslationFunction } from '../i18n'
import Dialog, { DialogBody, DialogContent, DialogFooter, FooterActionButton, FooterActions, type DialogProps } from '../components/Dialog'

function Explanation({ text, anchor, onClose, dataTestid, extra }: { text: string; anchor: string; extra?: React.ReactNode } & DialogProps) {
  const tx = useTranslationFunction()
  return (
    <Dialog onClose={onClose} dataTestid={dataTestid}>
      <DialogBody>
        <DialogContent paddingTop>
          <p className="whitespace">{text}</p>
        </DialogContent>
      </DialogBody>
      <DialogFooter>
        <FooterActions align="spaceBetween">
          <FooterActionButton onClick={() => runtime.openHelpWindow(anchor)} dataTestid="explanation-learn-more">
            {tx('learn_more')}
          </FooterActionButton>
          {extra}
          <FooterActionButton styling="primary" onClick={() => onClose()} dataTestid="explanation-ok">
            {tx('ok')}
          </FooterActionButton>
        </FooterActions>
      </DialogFooter>
    </Dialog>
  )
}

export function ProtectionEnabledDialog({ onClose }: DialogProps) {
  const tx = useTranslationFunction()
  return <Explanation text={tx('chat_protection_enabled_explanation')} anchor="e2ee" onClose={onClose} dataTestid="protection-enabled-dialog" />
}
