import React, { useEffect } from 'react'
import { runtime } from '../../runtime/runtime'
import { useTranslationFunction } from '../i18n'
import { useDialog } from '../components/DialogStack'
import Dialog, { DialogBody, DialogContent, DialogFooter, DialogHeader, FooterActionButton, FooterActions, type DialogProps } from '../components/Dialog'
import LogDialog from './LogDialog'
import { services } from '../services'

const HOME_PAGE = 'https://avelin.org'

/** The program's name, version and the way to its help and log. */
export default function About({ onClose }: DialogProps) {
  const tx = useTranslationFunction()
  const { openDialog } = useDialog()
  const info = runtime.getRuntimeInfo()
  const devmode = runtime.getRC_Config().devmode
  const edition = runtime.constructor.name.replace(/Runtime$/, '')
  useEffect(() => {
    services.aboutDialogOpened = true
    return () => {
      services.aboutDialogOpened = false
    }
  }, [])
  return (
    <Dialog onClose={onClose} width={400} dataTestid="about-dialog">
      <DialogHeader title={tx('global_menu_help_about_desktop')} onClose={onClose} />
      <DialogBody>
        <DialogContent>
          <div className="about-dialog">
            <img src="./images/intro1.png" alt="" width={120} height={120} />
            <h2>{`Avelin ${edition} Edition`}</h2>
            <p data-testid="about-version">v{info.buildInfo.VERSION}</p>
            {devmode && <p className="about-git">git: {info.buildInfo.GIT_REF}</p>}
            <p>
              <a
                href={HOME_PAGE}
                onClick={event => {
                  event.preventDefault()
                  runtime.openLink(HOME_PAGE)
                }}
              >
                {HOME_PAGE.replace('https://', '')}
              </a>
            </p>
          </div>
        </DialogContent>
      </DialogBody>
      <DialogFooter>
        <FooterActions align="spaceBetween">
          <FooterActionButton onClick={() => runtime.openHelpWindow()} dataTestid="about-help">
            {tx('menu_help')}
          </FooterActionButton>
          <FooterActionButton
            onClick={() => {
              openDialog(LogDialog, {})
              onClose()
            }}
            dataTestid="about-log"
          >
            {tx('pref_view_log')}
          </FooterActionButton>
        </FooterActions>
      </DialogFooter>
    </Dialog>
  )
}
