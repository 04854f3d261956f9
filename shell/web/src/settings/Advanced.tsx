import React, { useCallback, useEffect, useState } from 'react'
import { runtime } from '../../runtime/runtime'
import type { AutostartState } from '../../runtime/types'
import { getLogger } from '../../shared/logger'
import { useDialog } from '../components/DialogStack'
import LogDialog from '../dialogs/LogDialog'
import ProxyConfiguration from '../dialogs/proxy/ProxyConfiguration'
import TransportsDialog from '../dialogs/transports/TransportsDialog'
import { useAlertDialog, useConfirmationDialog } from '../hooks/dialog'
import { useTranslationFunction } from '../i18n'
import { SettingsStoreInstance, useSettingsStore } from '../stores'
import { CoreSettingsSwitch, DesktopSettingsSwitch, SettingsButton, SettingsHeading, SettingsSelector, SettingsSeparator, SettingsSwitch, useChoice } from './controls'

const log = getLogger('renderer/settings/advanced')

const DATABASES_UNENCRYPTED =
  'No Secret Service answers on this desktop, so your accounts are stored unencrypted. ' +
  'They will be encrypted on the first start with one (for instance GNOME Keyring or KWallet).'
const DISABLE_AGAIN = 'You can switch it off again at any time under Settings → Advanced.'
const CHANNELS_NOTE = `Thank you for trying channels!\n\nYou can now create a channel from the "New Chat" dialog.\n\n${DISABLE_AGAIN}`
// this shell offers no map to show the shared locations in, so the note promises none
const LOCATIONS_NOTE =
  'Thank you for trying on-demand location streaming!\n\n' +
  'Sharing your own location is only possible in the mobile apps for now.\n\n' +
  DISABLE_AGAIN

function Autostart() {
  const tx = useTranslationFunction()
  const [autostart, setAutostart] = useState<AutostartState | null>(null)
  const read = useCallback(() => {
    runtime.getAutostartState().then(setAutostart, error => log.error('could not read the autostart state', error))
  }, [])
  useEffect(read, [read])
  let description: string | undefined
  if (autostart && !autostart.isSupported) description = tx('pref_autostart_not_supported')
  else if (autostart?.isRegistered === true) description = tx('pref_autostart_registered')
  else if (autostart?.isRegistered === false) description = tx('pref_autostart_not_registered')
  const unsupported = autostart !== null && !autostart.isSupported
  return (
    <DesktopSettingsSwitch
      settingsKey="autostart"
      label={tx('pref_autostart')}
      description={description}
      disabled={unsupported}
      disabledValue={unsupported ? false : undefined}
      callback={read}
    />
  )
}

export default function Advanced({ onCloseSettings }: { onCloseSettings: () => void }) {
  const tx = useTranslationFunction()
  const { openDialog } = useDialog()
  const [state] = useSettingsStore()
  const alert = useAlertDialog()
  const confirm = useConfirmationDialog()
  const choose = useChoice()
  if (!state) return null
  const { settings, desktopSettings } = state
  const legacy = settings.is_brisko !== '1'
  const showEmailsLabels: Record<string, string> = {
    '0': tx('pref_show_emails_no'),
    '1': tx('pref_show_emails_accepted_contacts'),
    '2': tx('pref_show_emails_all'),
  }
  return (
    <>
      <SettingsButton
        onClick={() => {
          openDialog(LogDialog, {})
          onCloseSettings()
        }}
        dataTestid="open-log"
      >
        {tx('pref_view_log')}
      </SettingsButton>
      {runtime.getRuntimeInfo().databasesUnencrypted && (
        <p className="settings-note" role="note" data-testid="databases-unencrypted">
          {DATABASES_UNENCRYPTED}
        </p>
      )}
      <SettingsSeparator />
      <SettingsHeading>{tx('pref_server')}</SettingsHeading>
      <SettingsButton onClick={() => openDialog(TransportsDialog, { accountId: state.accountId })} dataTestid="open-transports">
        {tx('transports')}
      </SettingsButton>
      <SettingsButton onClick={() => openDialog(ProxyConfiguration, { accountId: state.accountId, configured: true })} dataTestid="open-proxy">
        {tx('proxy_settings')}
      </SettingsButton>
      <CoreSettingsSwitch
        settingsKey="bcc_self"
        label={tx('pref_multidevice')}
        description={tx('pref_multidevice_explain')}
        check={async on =>
          on || (await confirm({ message: tx('pref_multidevice_change_warn'), confirmLabel: tx('perm_continue'), isConfirmDanger: true }))
        }
      />
      <SettingsSeparator />
      <SettingsHeading>{tx('pref_experimental_features')}</SettingsHeading>
      <DesktopSettingsSwitch
        settingsKey="enableBroadcastLists"
        label={tx('channels')}
        description={tx('chat_new_channel_hint')}
        callback={on => on && void alert(CHANNELS_NOTE)}
      />
      <DesktopSettingsSwitch
        settingsKey="enableOnDemandLocationStreaming"
        label={tx('pref_on_demand_location_streaming')}
        callback={on => on && void alert(LOCATIONS_NOTE)}
      />
      {runtime.getRuntimeInfo().isContentProtectionSupported && (
        <DesktopSettingsSwitch settingsKey="contentProtectionEnabled" label={tx('pref_screen_security')} description={tx('pref_screen_security_explain')} />
      )}
      <SettingsSwitch
        label={tx('pref_background_sync_disabled')}
        description={tx('explain_background_sync_disabled')}
        value={!desktopSettings.syncAllAccounts}
        dataTestid="setting-syncAllAccounts"
        // the switch says "disabled": on stores false
        onChange={on => void SettingsStoreInstance.setDesktopSetting('syncAllAccounts', !on)}
      />
      <DesktopSettingsSwitch
        settingsKey="enableWebxdcDevTools"
        label="Enable Webxdc Devtools"
        description="Careful: opening developer tools on a malicious webxdc app could lead to the app getting access to the Internet"
      />
      <CoreSettingsSwitch settingsKey="webxdc_realtime_enabled" label={tx('enable_realtime')} description={tx('enable_realtime_explain')} />
      <Autostart />
      {legacy && (
        <>
          <SettingsSeparator />
          <SettingsHeading>Legacy Options</SettingsHeading>
          {settings.show_emails && (
            <SettingsSelector
              label={tx('pref_show_emails')}
              value={showEmailsLabels[settings.show_emails] ?? settings.show_emails}
              dataTestid="setting-show_emails"
              onClick={() =>
                choose({
                  title: tx('pref_show_emails'),
                  values: Object.entries(showEmailsLabels),
                  current: settings.show_emails,
                  onSave: value => void SettingsStoreInstance.setCoreSetting('show_emails', value),
                })
              }
            />
          )}
          <CoreSettingsSwitch settingsKey="mvbox_move" label={tx('pref_auto_folder_moves')} disabled={settings.only_fetch_mvbox === '1'} disabledValue={false} />
          <CoreSettingsSwitch settingsKey="only_fetch_mvbox" label={tx('pref_only_fetch_mvbox_title')} />
        </>
      )}
    </>
  )
}
