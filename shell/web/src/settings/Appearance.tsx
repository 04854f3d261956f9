import React, { useContext, useEffect, useLayoutEffect, useRef, useState } from 'react'
import { runtime } from '../../runtime/runtime'
import type { Theme } from '../../runtime/types'
import { getLogger } from '../../shared/logger'
import { ThemeManager } from '../ThemeManager'
import { Callout } from '../components/shared'
import { unknownErrorToString } from '../contacts'
import { ScreenContext } from '../contexts'
import { useTranslationFunction } from '../i18n'
import { readBackground } from '../message-list/background'
import { SettingsStoreInstance, useSettingsStore } from '../stores'
import { rememberLastUsedPath } from '../stores/lastUsedPath'
import { DesktopSettingsSwitch, SettingsButton, SettingsHeading, SettingsSelector, SettingsSeparator, useChoice } from './controls'
import { themeLabel, themeOptionList } from './options'

const log = getLogger('renderer/settings/appearance')

/** Stores the theme and restyles the page at once; a refused store changes nothing. */
async function applyTheme(address: string): Promise<void> {
  if (!(await ThemeManager.choose(address, () => SettingsStoreInstance.setDesktopSetting('activeTheme', address)))) {
    log.error('set theme failed: ', address)
  }
}

const setBackground = (value: string) => SettingsStoreInstance.setDesktopSetting('chatViewBgImg', value)

const PRESET_BACKGROUNDS = ['flower.webp', 'bee.webp', 'wheat.webp', 'mm-1.webp', 'mm-2.webp', 'lake-tekapo.jpg', 'nz-beach.webp', 'petito-moreno.webp']

/** The pictures that come with the interface; the host copies the chosen one like a file of the user's. */
function PresetBackgrounds() {
  const choose = (name: string) =>
    runtime.saveBackgroundImage(name, true).then(setBackground, error => log.error('background image not set', error))
  return (
    <div className="settings-background-presets" data-testid="background-presets">
      {PRESET_BACKGROUNDS.map(name => (
        <button type="button" key={name} onClick={() => void choose(name)} aria-label={name.replace(/\.\w+$/, '')} data-testid={'background-preset-' + name}>
          <img src={'./images/backgrounds/thumb/' + name} alt="" />
        </button>
      ))}
    </div>
  )
}

function ThemeSelector() {
  const tx = useTranslationFunction()
  const [state] = useSettingsStore()
  const choose = useChoice()
  const [themes, setThemes] = useState<Theme[] | null>(null)
  useEffect(() => {
    void runtime.getAvailableThemes().then(setThemes, error => log.error('could not list the themes', error))
  }, [])
  if (!state) return null
  const active = state.desktopSettings.activeTheme
  return (
    <SettingsSelector
      label={tx('pref_theme')}
      value={themeLabel(active, themes, tx)}
      dataTestid="setting-activeTheme"
      onClick={() => {
        if (!themes) return
        let saved = false
        const values = themeOptionList(themes, active, state.rc.devmode, tx)
        const release = ThemeManager.preload(values.map(([address]) => address))
        choose({
          title: tx('pref_theme'),
          values,
          current: active,
          onSelect: address => void applyTheme(address),
          onSave: () => (saved = true),
          // cancel, Escape and an outside click all go back to the theme of the opening
          onClose: () => {
            if (!saved) void applyTheme(active)
            release()
          },
        })
      }}
    />
  )
}

function BackgroundPreview({ value }: { value: string | undefined }) {
  const ref = useRef<HTMLDivElement>(null)
  const { image, color } = readBackground(value)
  const scheme = runtime.getRuntimeInfo().korvelSpecific?.scheme.chatBackgroundImage ?? ''
  useLayoutEffect(() => {
    const el = ref.current!
    // an empty value leaves the theme's picture and colour in place
    if (image) el.style.setProperty('--preview-image', `url("${scheme}${encodeURIComponent(image)}")`)
    else el.style.removeProperty('--preview-image')
    if (color) el.style.setProperty('--preview-color', color)
    else el.style.removeProperty('--preview-color')
  }, [image, color, scheme])
  const plainColour = value === 'var(--chatViewBg)' || !!color
  return <div ref={ref} className={'settings-background-preview' + (plainColour ? ' no-image' : '')} data-testid="background-preview" />
}

/** The page's colour input, opened where the user clicked; each chosen colour is stored. */
function useColourInput() {
  useEffect(() => {
    const input = document.getElementById('color-input') as HTMLInputElement | null
    if (!input) return
    const onChange = () => void setBackground('color: ' + input.value)
    input.addEventListener('change', onChange)
    return () => input.removeEventListener('change', onChange)
  }, [])
  return (event: React.MouseEvent, current: string | undefined) => {
    const input = document.getElementById('color-input') as HTMLInputElement | null
    const wrapper = document.getElementById('color-input-wrapper')
    if (!input || !wrapper) return log.error('the colour input of the page is missing')
    const { color } = readBackground(current)
    if (color) input.value = color
    wrapper.hidden = false
    wrapper.classList.add('at-click')
    wrapper.style.setProperty('--click-x', `${event.clientX}px`)
    wrapper.style.setProperty('--click-y', `${event.clientY}px`)
    void setBackground('color: ' + input.value)
    // WebKit opens no chooser for an input without a layout box, and the wrapper was hidden a
    // moment ago: lay it out first, or the first click of a session only stores the colour.
    void input.offsetWidth
    input.click()
  }
}

function Background() {
  const tx = useTranslationFunction()
  const [state] = useSettingsStore()
  const openColourInput = useColourInput()
  const { userFeedback } = useContext(ScreenContext)
  if (!state) return null
  const value = state.desktopSettings.chatViewBgImg
  const chooseImage = async () => {
    const { defaultPath, setLastPath } = await rememberLastUsedPath('last_directory:background_image', name => runtime.getAppPath(name))
    const [file] = await runtime.showOpenFileDialog({
      title: 'Select Background Image',
      filters: [
        { name: 'Images', extensions: ['jpg', 'png', 'gif', 'webp'] },
        { name: 'All Files', extensions: ['*'] },
      ],
      properties: ['openFile'],
      defaultPath,
    })
    if (!file) return
    setLastPath(file.replace(/[\\/][^\\/]*$/, ''))
    await setBackground(await runtime.saveBackgroundImage(file, false))
  }
  return (
    <>
      <SettingsHeading>{tx('pref_background')}</SettingsHeading>
      <BackgroundPreview value={value} />
      <div className="settings-background-choices">
        <SettingsButton onClick={() => void setBackground('')} dataTestid="background-default">
          {tx('pref_background_default')}
        </SettingsButton>
        <SettingsButton onClick={() => void setBackground('var(--chatViewBg)')} dataTestid="background-default-color">
          {tx('pref_background_default_color')}
        </SettingsButton>
        <SettingsButton onClick={() =>
            void chooseImage().catch(error => {
              log.error('background image not set', error)
              userFeedback({ type: 'error', text: unknownErrorToString(error) })
            })
          } dataTestid="background-custom-image">
          {tx('pref_background_custom_image')}
        </SettingsButton>
        <button type="button" className="settings-row settings-button" onClick={event => openColourInput(event, value)} data-testid="background-custom-color">
          <span className="settings-row-label">{tx('pref_background_custom_color')}</span>
        </button>
      </div>
      <PresetBackgrounds />
    </>
  )
}

export default function Appearance() {
  const tx = useTranslationFunction()
  const [state] = useSettingsStore()
  if (!state) return null
  const trayForced = state.rc.minimized
  return (
    <>
      <ThemeSelector />
      <SettingsSeparator />
      <Background />
      <SettingsSeparator />
      <DesktopSettingsSwitch settingsKey="minimizeToTray" label={tx('pref_show_tray_icon')} disabled={trayForced} disabledValue={true} />
      {trayForced && <Callout>{tx('explain_desktop_minimized_disabled_tray_pref')}</Callout>}
      <DesktopSettingsSwitch settingsKey="useSystemUIFont" label={tx('pref_use_system_ui_font')} callback={() => void ThemeManager.refresh()} />
    </>
  )
}
