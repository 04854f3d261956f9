import React from 'react'
import { runtime } from '../../../runtime/runtime'
import { FooterActionButton } from '../../components/Dialog'
import { useTranslationFunction } from '../../i18n'

/** The help on moving an account between devices, offered by every transfer dialog. */
export default function TroubleshootingButton() {
  const tx = useTranslationFunction()
  return (
    <FooterActionButton onClick={() => runtime.openHelpWindow('multiclient')} dataTestid="backup-troubleshooting">
      {tx('troubleshooting')}
    </FooterActionButton>
  )
}
