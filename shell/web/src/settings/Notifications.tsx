import React from 'react'
import { useTranslationFunction } from '../i18n'
import { AccountNotificationStoreInstance, SettingsStoreInstance, useAccountNotificationStore, useSettingsStore } from '../stores'
import { DesktopSettingsSwitch, SettingsHeading, SettingsSelector, SettingsSeparator, SettingsSwitch, useChoice } from './controls'
import { volumeLabel, volumeOptions } from './options'

export default function Notifications() {
  const tx = useTranslationFunction()
  const [state] = useSettingsStore()
  useAccountNotificationStore()
  const choose = useChoice()
  if (!state) return null
  const { desktopSettings, accountId } = state
  const notificationsOff = !desktopSettings.notifications
  const muted = AccountNotificationStoreInstance.isAccountMuted(accountId)
  const volume = desktopSettings.inChatSoundsVolume
  return (
    <>
      <SettingsHeading>{tx('all_profiles')}</SettingsHeading>
      <DesktopSettingsSwitch settingsKey="notifications" label={tx('pref_notifications_explain')} />
      <DesktopSettingsSwitch settingsKey="showNotificationContent" label={tx('pref_show_notification_content_explain')} disabled={notificationsOff} />
      <SettingsSelector
        label={tx('pref_in_chat_sounds')}
        value={volumeLabel(volume, tx)}
        dataTestid="setting-inChatSoundsVolume"
        onClick={() =>
          choose({
            title: tx('pref_in_chat_sounds'),
            values: volumeOptions(tx),
            current: String(volume),
            onSave: value => void SettingsStoreInstance.setDesktopSetting('inChatSoundsVolume', Number(value)),
          })
        }
      />
      <SettingsSeparator />
      <SettingsHeading>{tx('current_profile')}</SettingsHeading>
      <SettingsSwitch
        label={tx('menu_mute')}
        value={muted}
        disabled={notificationsOff}
        dataTestid="setting-muted"
        onChange={() => void AccountNotificationStoreInstance.setMuted(accountId, !muted)}
      />
      <DesktopSettingsSwitch
        settingsKey="isMentionsEnabled"
        label={tx('pref_mention_notifications')}
        description={tx('pref_mention_notifications_explain')}
        disabled={muted || notificationsOff}
        disabledValue={false}
      />
    </>
  )
}
