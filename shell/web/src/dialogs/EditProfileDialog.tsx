import React, { useState } from 'react'
import { BackendRemote } from '../backend-com'
import { useTranslationFunction } from '../i18n'
import { useAlertDialog } from '../hooks/dialog'
import { Callout } from '../components/shared'
import Dialog, { DialogBody, DialogContent, DialogFooter, DialogHeader, FooterActionButton, FooterActions, autofocusField, type DialogProps } from '../components/Dialog'
import { SettingsStoreInstance, useSettingsStore } from '../stores'
import type { SettingsStoreState } from '../stores/settings'
import { avatarInitial } from '../../shared/util'
import ImageSelector from './imageSelector/ImageSelector'
import { useCroppedImageChange } from './imageCropper/useCropImage'

/** The user's own name, image and status; on first set-up only name and image. */
export default function EditProfileDialog({ settingsStore, firstSetup = false, onClose }: { settingsStore?: SettingsStoreState; firstSetup?: boolean } & DialogProps) {
  const [current] = useSettingsStore()
  const state = settingsStore ?? current
  return state ? <EditProfileForm state={state} firstSetup={firstSetup} onClose={onClose} /> : null
}

function EditProfileForm({ state, firstSetup, onClose }: { state: NonNullable<SettingsStoreState>; firstSetup: boolean; onClose: () => void }) {
  const tx = useTranslationFunction()
  const alert = useAlertDialog()
  const { accountId, settings, selfContact } = state
  const [name, setName] = useState(settings.displayname ?? '')
  const [status, setStatus] = useState(settings.selfstatus ?? '')
  const [image, setImage] = useState(selfContact.profileImage ?? '')
  const onImageChange = useCroppedImageChange(accountId, setImage)

  const save = async () => {
    if (name === '') {
      await alert(tx('please_enter_name'))
      return
    }
    await BackendRemote.rpc.setConfig(accountId, 'selfavatar', image || null)
    await SettingsStoreInstance.setCoreSetting('displayname', name)
    await SettingsStoreInstance.setCoreSetting('selfstatus', status)
    onClose()
  }

  return (
    <Dialog onClose={onClose} canOutsideClickClose={false} dataTestid="edit-profile-dialog">
      <DialogHeader title={tx('pref_profile_info_headline')} />
      <DialogBody>
        <DialogContent paddingTop>
          <ImageSelector
            color={selfContact.color}
            filePath={image || null}
            initials={avatarInitial(name, selfContact.address)}
            lastUsedSlot="last_directory:profile_image"
            onChange={onImageChange}
            titleLabel={tx('select_your_new_profile_image')}
            selectLabel={tx('change_profile_image')}
            removeLabel={tx('remove_profile_image')}
          />
          {firstSetup && <Callout>{tx('set_name_and_avatar_explain')}</Callout>}
          <input
            type="text"
            className="av-text-field"
            placeholder={tx('pref_your_name')}
            aria-label={tx('pref_your_name')}
            value={name}
            // the name is what this dialog is for
            ref={autofocusField}
            onChange={e => setName(e.target.value)}
            data-testid="profile-name-field"
          />
          {!firstSetup && (
            <textarea
              className="av-text-field"
              placeholder={tx('pref_default_status_label')}
              aria-label={tx('pref_default_status_label')}
              value={status}
              onChange={e => setStatus(e.target.value)}
              data-testid="profile-status-field"
            />
          )}
          <p className="dialog-hint">{tx('pref_who_can_see_profile_explain')}</p>
        </DialogContent>
      </DialogBody>
      <DialogFooter>
        <FooterActions>
          {!firstSetup && <FooterActionButton onClick={() => onClose()}>{tx('cancel')}</FooterActionButton>}
          <FooterActionButton styling="primary" onClick={() => void save()} dataTestid="profile-save">
            {tx('ok')}
          </FooterActionButton>
        </FooterActions>
      </DialogFooter>
    </Dialog>
  )
}
