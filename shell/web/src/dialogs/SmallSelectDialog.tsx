import React, { useState } from 'react'
import Dialog, { DialogBody, DialogContent, DialogFooter, DialogHeader, FooterActionButton, FooterActions, type DialogProps } from '../components/Dialog'
import { Radio, RadioGroup } from '../components/shared'
import { useTranslationFunction } from '../i18n'

export default function SmallSelectDialog({
  title,
  initialSelectedValue,
  values,
  onSave,
  onSelect,
  onCancel,
  onClose,
}: {
  title: string
  initialSelectedValue: string
  values: [string, string][]
  onSave?: (value: string) => void
  onSelect?: (value: string) => void
  onCancel?: () => void
} & DialogProps) {
  const tx = useTranslationFunction()
  const [selected, setSelected] = useState(initialSelectedValue)
  return (
    <Dialog onClose={onClose} dataTestid="small-select-dialog">
      <DialogHeader title={title} />
      <DialogBody>
        <DialogContent>
          <RadioGroup
            name="small-dialog-value"
            selectedValue={selected}
            onChange={value => {
              setSelected(value)
              onSelect?.(value)
            }}
          >
            {values.map(([value, label]) => (
              <Radio key={value} value={value} label={label} />
            ))}
          </RadioGroup>
        </DialogContent>
      </DialogBody>
      <DialogFooter>
        <FooterActions>
          <FooterActionButton
            onClick={() => {
              onCancel?.()
              onClose()
            }}
          >
            {tx('cancel')}
          </FooterActionButton>
          <FooterActionButton
            styling="primary"
            onClick={() => {
              onSave?.(selected)
              onClose()
            }}
          >
            {tx('save_desktop')}
          </FooterActionButton>
        </FooterActions>
      </DialogFooter>
    </Dialog>
  )
}
