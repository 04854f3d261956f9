import React from 'react'
import { getLogger } from '../../shared/logger'
import { BackendRemote } from '../backend-com'
import { useDialog } from '../components/DialogStack'
import { UnblockContacts } from '../dialogs'
import { useTranslationFunction } from '../i18n'
import { SettingsStoreInstance, useSettingsStore } from '../stores'
import type { SettingsKey } from '../stores/settings'
import AutoDeleteConfirmation from './AutoDeleteConfirmation'
import { useBackupExport } from './backupExport'
import { CoreSettingsSwitch, DesktopSettingsSwitch, SettingsButton, SettingsHeading, SettingsSelector, SettingsSeparator, useChoice } from './controls'
import { deletionLabel, deletionOptions, downloadLimitLabel, downloadLimitOptions, type Option } from './options'

const log = getLogger('renderer/settings/chats-and-media')

export default function ChatsAndMedia() {
  const tx = useTranslationFunction()
  const { openDialog } = useDialog()
  const [state] = useSettingsStore()
  const choose = useChoice()
  const exportBackup = useBackupExport()
  if (!state) return null
  const { settings } = state

  const coreSelector = (key: SettingsKey, title: string, values: Option[], label: string) => (
    <SettingsSelector
      label={title}
      value={label}
      dataTestid={'setting-' + key}
      onClick={() => choose({ title, values, current: settings[key], onSave: value => void SettingsStoreInstance.setCoreSetting(key, value) })}
    />
  )

  const deletionSelector = (server: boolean) => {
    const key = server ? 'delete_server_after' : 'delete_device_after'
    const title = tx(server ? 'autodel_server_title' : 'autodel_device_title')
    const save = async (value: string) => {
      const seconds = Number(value)
      if (seconds === 0) return SettingsStoreInstance.setCoreSetting(key, value)
      try {
        const count = await BackendRemote.rpc.estimateAutoDeletionCount(state.accountId, server, seconds)
        const message = server
          ? tx('autodel_server_ask', [String(count), deletionLabel(seconds, tx)])
          : tx('autodel_device_ask', [String(count), deletionLabel(seconds, tx)])
        openDialog(AutoDeleteConfirmation, { title, message, onConfirm: () => void SettingsStoreInstance.setCoreSetting(key, value) })
      } catch (error) {
        log.error('estimate_auto_deletion_count failed:', error)
      }
    }
    return (
      <SettingsSelector
        label={title}
        value={deletionLabel(Number(settings[key] || 0), tx)}
        dataTestid={'setting-' + key}
        onClick={() => choose({ title, values: deletionOptions(server, tx), current: settings[key] || '0', onSave: value => void save(value) })}
      />
    )
  }

  return (
    <>
      <SettingsButton onClick={() => openDialog(UnblockContacts, {})} dataTestid="open-blocked-contacts">
        {tx('pref_blocked_contacts')}
      </SettingsButton>
      <CoreSettingsSwitch settingsKey="mdns_enabled" label={tx('pref_read_receipts')} description={tx('pref_read_receipts_explain')} />
      <DesktopSettingsSwitch settingsKey="enterKeySends" label={tx('pref_enter_sends')} description={tx('pref_enter_sends_explain')} />
      {coreSelector(
        'media_quality',
        tx('pref_outgoing_media_quality'),
        [
          ['0', tx('pref_outgoing_balanced')],
          ['1', tx('pref_outgoing_worse')],
        ],
        settings.media_quality === '1' ? tx('pref_outgoing_worse') : tx('pref_outgoing_balanced'),
      )}
      {coreSelector('download_limit', tx('auto_download_messages'), downloadLimitOptions(tx), downloadLimitLabel(settings.download_limit || '0', tx))}
      <SettingsSeparator />
      <SettingsHeading>{tx('delete_old_messages')}</SettingsHeading>
      {deletionSelector(false)}
      {settings.is_brisko !== '1' && deletionSelector(true)}
      <SettingsSeparator />
      <SettingsHeading>{tx('pref_backup')}</SettingsHeading>
      <SettingsButton onClick={() => void exportBackup(state.accountId)} dataTestid="export-backup">
        {tx('export_backup_desktop')}
      </SettingsButton>
    </>
  )
}
