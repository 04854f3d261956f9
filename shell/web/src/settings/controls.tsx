// The building blocks of the settings pages: rows with switches, selectors and buttons that
// read and write through the settings store.
import React, { useCallback, useId, useState } from 'react'
import type { DesktopSettingsType } from '../../runtime/types'
import { useDialog } from '../components/DialogStack'
import Icon from '../components/Icon'
import SmallSelectDialog from '../dialogs/SmallSelectDialog'
import { Switch } from '../components/shared'
import { SettingsStoreInstance, useSettingsStore } from '../stores'
import type { SettingsKey } from '../stores/settings'
import type { Option } from './options'

type BooleanDesktopKey = { [K in keyof DesktopSettingsType]-?: DesktopSettingsType[K] extends boolean ? K : never }[keyof DesktopSettingsType]

/** A row with a label, an optional description and a switch; the whole row toggles. */
export function SettingsSwitch({
  label,
  description,
  value,
  disabled,
  onChange,
  dataTestid,
}: {
  label: string
  description?: string
  value: boolean
  disabled?: boolean
  onChange: (value: boolean) => void
  dataTestid?: string
}) {
  const id = useId()
  return (
    <div className={'settings-switch' + (disabled ? ' disabled' : '')} data-testid={dataTestid}>
      <label htmlFor={id}>
        <span className="settings-switch-label">{label}</span>
        {description && <span className="settings-switch-description">{description}</span>}
      </label>
      <Switch id={id} checked={value} disabled={disabled} onChange={onChange} />
    </div>
  )
}

/** A switch of a stored setting; a disabled one shows `disabledValue` when given. */
function StoredSwitch({
  settingsKey,
  label,
  description,
  stored,
  off,
  disabledValue,
  onChange,
}: {
  settingsKey: string
  label: string
  description?: string
  stored: boolean
  off: boolean
  disabledValue?: boolean
  onChange: () => void
}) {
  return (
    <SettingsSwitch
      label={label}
      description={description}
      value={off && disabledValue !== undefined ? disabledValue : stored}
      disabled={off}
      dataTestid={'setting-' + settingsKey}
      onChange={onChange}
    />
  )
}

/** A core key shown on while it is "1"; a change writes the flipped value, after the optional check agrees. */
export function CoreSettingsSwitch({
  settingsKey,
  label,
  description,
  disabled,
  disabledValue,
  check,
}: {
  settingsKey: SettingsKey
  label: string
  description?: string
  disabled?: boolean
  disabledValue?: boolean
  check?: (value: boolean) => Promise<boolean>
}) {
  const [state] = useSettingsStore()
  const [checking, setChecking] = useState(false)
  const stored = state?.settings[settingsKey] === '1'
  const off = !!disabled || !state || checking
  return (
    <StoredSwitch
      {...{ settingsKey, label, description, stored, off, disabledValue }}
      onChange={async () => {
        const next = !stored
        if (check) {
          setChecking(true)
          const agreed = await check(next).finally(() => setChecking(false))
          if (!agreed) return
        }
        await SettingsStoreInstance.setCoreSetting(settingsKey, next ? '1' : '0')
      }}
    />
  )
}

/** A boolean desktop setting; a change writes its negation, then tells the item. */
export function DesktopSettingsSwitch({
  settingsKey,
  label,
  description,
  disabled,
  disabledValue,
  callback,
}: {
  settingsKey: BooleanDesktopKey
  label: string
  description?: string
  disabled?: boolean
  disabledValue?: boolean
  callback?: (value: boolean) => void
}) {
  const [state] = useSettingsStore()
  const stored = state?.desktopSettings[settingsKey] === true
  const off = !!disabled || !state
  return (
    <StoredSwitch
      {...{ settingsKey, label, description, stored, off, disabledValue }}
      onChange={async () => {
        await SettingsStoreInstance.setDesktopSetting(settingsKey, !stored)
        callback?.(!stored)
      }}
    />
  )
}

/** A row naming a setting and its current value; it opens a choice. */
export function SettingsSelector({ label, value, onClick, dataTestid }: { label: string; value: string; onClick: () => void; dataTestid?: string }) {
  return (
    <button type="button" className="settings-row settings-selector" onClick={onClick} data-testid={dataTestid}>
      <span className="settings-row-label">{label}</span>
      <span className="settings-selector-value">{value}</span>
    </button>
  )
}

export function SettingsButton({
  children,
  onClick,
  danger,
  dataTestid,
}: {
  children: React.ReactNode
  onClick: () => void
  danger?: boolean
  dataTestid?: string
}) {
  return (
    <button type="button" className={'settings-row settings-button' + (danger ? ' danger' : '')} onClick={onClick} data-testid={dataTestid}>
      <span className="settings-row-label">{children}</span>
    </button>
  )
}

export function SettingsIconButton({
  icon,
  isLink,
  children,
  onClick,
  dataTestid,
}: {
  icon: string
  isLink?: boolean
  children: React.ReactNode
  onClick: () => void
  dataTestid?: string
}) {
  return (
    <button type="button" className="settings-row settings-icon-button" onClick={onClick} data-testid={dataTestid}>
      <Icon icon={icon} size={24} className="settings-row-icon" />
      <span className="settings-row-label">{children}</span>
      {isLink && <Icon icon="open_in_new" size={20} className="settings-row-link" />}
    </button>
  )
}

export function SettingsHeading({ children }: { children: React.ReactNode }) {
  return <h2 className="settings-heading">{children}</h2>
}

export function SettingsSeparator() {
  return <hr className="settings-separator" />
}

export function SettingsEndSeparator() {
  return <hr className="settings-separator end" />
}

/** Opens the small radio-list choice; `onSelect` sees every pick, `onSave` the saved one. */
export function useChoice() {
  const { openDialog } = useDialog()
  return useCallback(
    (options: {
      title: string
      values: Option[]
      current: string
      onSave: (value: string) => void
      onSelect?: (value: string) => void
      onClose?: () => void
    }) =>
      openDialog(SmallSelectDialog, {
        title: options.title,
        values: options.values,
        initialSelectedValue: options.current,
        onSave: options.onSave,
        onSelect: options.onSelect,
        onClose: options.onClose,
      }),
    [openDialog],
  )
}
