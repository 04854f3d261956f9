import React from 'react'
import { filesize } from 'filesize'
import { runtime } from '../../../runtime/runtime'
import Dialog, { DialogBody, DialogContent, DialogFooter, DialogHeader, FooterActionButton, FooterActions, type DialogProps } from '../../components/Dialog'
import { useTranslationFunction } from '../../i18n'
import type { AppInfo } from './catalogue'
import { AppIcon } from './AppPicker'
import { withoutBidiControls } from '../../message/bidi'

/** One app of the catalogue: what it is, who made it, where its source lies; adds it to the chat. */
export default function AppDetails({ app, icon, onSearchAuthor, onAdd, onClose }: { app: AppInfo; icon: string | undefined; onSearchAuthor: (author: string) => void; onAdd: () => void } & DialogProps) {
  const tx = useTranslationFunction()
  return (
    <Dialog onClose={onClose} className="app-details" dataTestid="app-details">
      <DialogHeader title={tx('webxdc_app')} onClose={() => onClose()} />
      <DialogBody>
        <DialogContent paddingTop>
          <div className="app-details-head">
            <AppIcon src={icon} />
            <div className="app-text">
              <div className="app-name">{withoutBidiControls(app.name)}</div>
              <div className="app-description">{app.short_description}</div>
              <button
                type="button"
                className="link-button app-author"
                onClick={() => {
                  onSearchAuthor(app.author)
                  onClose()
                }}
                data-testid="app-details-author"
              >
                {app.author}
              </button>
            </div>
          </div>
          <p className="app-details-description">{app.description}</p>
          <dl className="app-details-facts">
            <dt>{tx('app_date_published')}</dt>
            <dd>{app.date}</dd>
            <dt>{tx('source_code')}</dt>
            <dd>
              <a
                href={app.source_code_url}
                onClick={event => {
                  event.preventDefault()
                  runtime.openLink(app.source_code_url)
                }}
              >
                {app.source_code_url}
              </a>
            </dd>
            <dt>{tx('app_size')}</dt>
            <dd>{String(filesize(app.size))}</dd>
          </dl>
        </DialogContent>
      </DialogBody>
      <DialogFooter>
        <FooterActions>
          <FooterActionButton
            styling="primary"
            onClick={() => {
              onAdd()
              onClose()
            }}
            dataTestid="app-details-add"
          >
            {tx('add_to_chat')}
          </FooterActionButton>
        </FooterActions>
      </DialogFooter>
    </Dialog>
  )
}
