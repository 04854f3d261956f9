import React, { useId, useLayoutEffect, useRef } from 'react'

type InputProps = {
  id?: string
  label?: string
  placeholder?: string
  value: string
  type?: 'text' | 'password' | 'number'
  min?: number
  max?: number
  disabled?: boolean
  focusOnOpen?: boolean
  onChange: (event: React.ChangeEvent<HTMLInputElement>) => void
  onBlur?: (event: React.FocusEvent<HTMLInputElement>) => void
  rightElement?: React.ReactNode
}

export function OrvaneInput({ id, label, placeholder, value, type = 'text', min, max, disabled, focusOnOpen, onChange, onBlur, rightElement }: InputProps) {
  const generated = useId()
  const elementId = id ?? generated
  return (
    <div className={'orvane-input' + (value === '' ? ' isEmpty' : '')}>
      <label htmlFor={elementId}>{label ?? placeholder}</label>
      <div className="field">
        <input
          id={elementId}
          type={type}
          value={value}
          placeholder={placeholder}
          min={min}
          max={max}
          disabled={disabled}
          // eslint-disable-next-line jsx-a11y/no-autofocus
          autoFocus={focusOnOpen}
          onChange={onChange}
          onBlur={onBlur}
          spellCheck={false}
        />
        {rightElement}
      </div>
    </div>
  )
}

export function OrvaneTextarea({ id, label, placeholder, value, onChange }: {
  id?: string
  label?: string
  placeholder?: string
  value: string
  onChange: (event: React.ChangeEvent<HTMLTextAreaElement>) => void
}) {
  const generated = useId()
  const elementId = id ?? generated
  return (
    <div className={'orvane-input' + (value === '' ? ' isEmpty' : '')}>
      <label htmlFor={elementId}>{label ?? placeholder}</label>
      <textarea id={elementId} rows={5} value={value} placeholder={placeholder} onChange={onChange} />
    </div>
  )
}

export function OrvaneSelect({ id, label, value, options, onChange }: {
  id?: string
  label: string
  value: string | null
  options: [string, string][]
  onChange: (event: React.ChangeEvent<HTMLSelectElement>) => void
}) {
  const generated = useId()
  const elementId = id ?? generated
  return (
    <div className="orvane-select">
      <label htmlFor={elementId}>{label}</label>
      <select id={elementId} value={value ?? ''} onChange={onChange}>
        {options.map(([v, text]) => (
          <option key={v} value={v}>
            {text}
          </option>
        ))}
      </select>
    </div>
  )
}

export function progressPercent(value: number | undefined, max = 1000): number {
  return ((value ?? 0) * 100) / max
}

export function OrvaneProgressBar({ value, max = 1000, intent = 'primary' }: { value?: number; max?: number; intent?: 'primary' | 'success' | 'danger' }) {
  const ref = useRef<HTMLDivElement>(null)
  const percent = progressPercent(value, max)
  useLayoutEffect(() => ref.current!.style.setProperty('--progress', `${percent}%`), [percent])
  return (
    <div
      ref={ref}
      className={'orvane-progress-bar intent-' + intent}
      role="progressbar"
      aria-label="progress"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(percent)}
    >
      <div className="fill" />
    </div>
  )
}
