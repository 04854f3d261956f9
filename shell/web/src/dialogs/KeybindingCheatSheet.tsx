import React, { useEffect } from 'react'
import { runtime } from '../../runtime/runtime'
import { useTranslationFunction } from '../i18n'
import { useSettingsStore } from '../stores'
import { combinationLabel, getKeybindings } from '../keybindings'
import { DialogContent, DialogWithHeader, type DialogProps } from '../components/Dialog'
import { services } from '../services'


/** The keyboard shortcuts as the current settings make them. */
export default function KeybindingCheatSheet({ onClose }: DialogProps) {
  const tx = useTranslationFunction()
  const [settings] = useSettingsStore()
  const mac = runtime.getRuntimeInfo().isMac
  const language = document.documentElement.lang.split('-')[0]
  const enterKeySends = settings?.desktopSettings.enterKeySends ?? false
  useEffect(() => {
    services.keybindingsDialogOpened = true
    return () => {
      services.keybindingsDialogOpened = false
    }
  }, [])
  const opener = combinationLabel([mac ? 'Meta' : 'Control', '/'], language, mac)
  return (
    <DialogWithHeader title={`${tx('keybindings')} (${opener})`} onClose={onClose} dataTestid="keybindings-dialog">
      {/* the list scrolls, so the keyboard must reach it to scroll it */}
      {/* eslint-disable-next-line jsx-a11y/no-noninteractive-tabindex */}
      <div className="av-dialog-body" tabIndex={0} role="region" aria-label={tx('keybindings')}>
        <DialogContent paddingBottom>
          <dl className="keybindings">
            {getKeybindings({ enterKeySends }, mac).map(entry => (
              <div key={entry.title} className="keybinding-group">
                <dt>{tx(entry.title)}</dt>
                {entry.keys.map(keys => (
                  <dd key={keys.join('+')}>
                    {keys.map((key, i) => (
                      <React.Fragment key={key + i}>
                        {i > 0 && ' + '}
                        <kbd>{combinationLabel([key], language, mac)}</kbd>
                      </React.Fragment>
                    ))}
                  </dd>
                ))}
              </div>
            ))}
          </dl>
        </DialogContent>
      </div>
    </DialogWithHeader>
  )
}
