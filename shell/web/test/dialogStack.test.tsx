import React, { useEffect } from 'react'
import { describe, expect, test } from 'vitest'
import { act, render } from '@testing-library/react'
import { DialogContextProvider, useDialog } from '../src/components/DialogStack'
import type { DialogProps } from '../src/components/Dialog'

function Probe({ label, onClose }: { label: string } & DialogProps) {
  return (
    <div data-testid={label} className="probe">
      <button type="button" onClick={() => onClose('result of ' + label)}>
        close {label}
      </button>
    </div>
  )
}

let api: ReturnType<typeof useDialog>
function Grab() {
  const d = useDialog()
  useEffect(() => {
    api = d
  })
  return null
}

describe('dialog stack', () => {
  test('dialogs stack in opening order; closing the first by id leaves the second on top', () => {
    const { container } = render(
      <DialogContextProvider>
        <Grab />
      </DialogContextProvider>,
    )
    let first = ''
    act(() => {
      first = api.openDialog(Probe, { label: 'one' })
      api.openDialog(Probe, { label: 'two' })
    })
    expect([...container.querySelectorAll('.probe')].map(e => e.getAttribute('data-testid'))).toEqual(['one', 'two'])
    expect(api.hasOpenDialogs).toBe(true)
    act(() => api.closeDialog(first))
    expect([...container.querySelectorAll('.probe')].map(e => e.getAttribute('data-testid'))).toEqual(['two'])
    expect(api.openDialogIds).toHaveLength(1)
    act(() => api.closeAllDialogs())
    expect(api.hasOpenDialogs).toBe(false)
  })

  test("a dialog's own close callback gets the result before the dialog goes away", () => {
    const { container, getByText } = render(
      <DialogContextProvider>
        <Grab />
      </DialogContextProvider>,
    )
    const results: [unknown, number][] = []
    act(() => {
      api.openDialog(Probe, {
        label: 'x',
        onClose: (r?: unknown) => results.push([r, container.querySelectorAll('.probe').length]),
      })
    })
    act(() => getByText('close x').click())
    expect(results).toEqual([['result of x', 1]])
    expect(container.querySelectorAll('.probe')).toHaveLength(0)
  })
})
