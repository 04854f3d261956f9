import React, { useState } from 'react'
import { getLogger } from '../../shared/logger'
import { BackendRemote } from '../backend-com'
import Dialog, { DialogBody, DialogContent, DialogHeader, OkCancelFooterAction, type DialogProps } from '../components/Dialog'
import { useTranslationFunction } from '../i18n'
import type { AccountId } from '../backend/generated'

const log = getLogger('renderer/private-tag')

/** The account's private tag, seen only by the user; an emptied tag is removed, not stored empty. */
export default function EditPrivateTagDialog({ accountId, currentTag, onClose }: { accountId: AccountId; currentTag: string } & DialogProps) {
  const tx = useTranslationFunction()
  const [tag, setTag] = useState(currentTag)
  const save = async () => {
    try {
      await BackendRemote.rpc.setConfig(accountId, 'private_tag', tag === '' ? null : tag)
    } catch (e) {
      log.error('the private tag could not be stored', e)
    }
    onClose()
  }
  return (
    <Dialog onClose={onClose} width={400} canOutsideClickClose dataTestid="edit-private-tag-dialog">
      <DialogHeader title={tx('profile_tag')} onClose={onClose} />
      <DialogBody>
        <DialogContent paddingTop>
          <p>{tx('profile_tag_explain')}</p>
          <input
            type="text"
            className="av-text-field"
            placeholder={tx('profile_tag_hint')}
            aria-label={tx('profile_tag')}
            value={tag}
            // the tag is what this dialog is for
            // eslint-disable-next-line jsx-a11y/no-autofocus
            autoFocus
            onChange={e => setTag(e.target.value)}
            onKeyDown={e => e.key === 'Enter' && void save()}
            data-testid="private-tag-field"
          />
        </DialogContent>
      </DialogBody>
      <OkCancelFooterAction onCancel={onClose} onOk={() => void save()} />
    </Dialog>
  )
}
