// The two pickers without an entry of their own yet: the question before dropped files are
// sent, and the contact picker.
import React from 'react'
import { afterEach, describe, expect, test, vi } from 'vitest'
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import en from '../_locales/en.json'
import { translate } from '../shared/localize'
import { services } from '../src/services'
import { AccountId } from '../src/backend/generated'

const contacts: Record<number, { id: number; displayName: string; address: string }> = {
  1: { id: 1, displayName: 'Me', address: 'alice@example.org' },
  21: { id: 21, displayName: 'Bob', address: 'bob@example.org' },
  22: { id: 22, displayName: 'Carol', address: 'carol@example.org' },
}
const getContactIds = vi.fn(async (_a: number, _flags: number, query: string | null) =>
  Object.values(contacts)
    .filter(c => !query || c.displayName.toLowerCase().includes(query.toLowerCase()))
    .map(c => c.id),
)
const getContactsByIds = vi.fn(async (_a: number, ids: number[]) => Object.fromEntries(ids.map(id => [id, { ...contacts[id], color: '#6a5acd', profileImage: null }])))
vi.mock('../src/backend-com', () => ({ BackendRemote: { rpc: { getContactIds, getContactsByIds } }, onAVEvent: () => () => {} }))
vi.mock('../runtime/runtime', () => ({ runtime: { transformBlobURL: (p: string) => 'blob:' + p } }))

const { I18nContext } = await import('../src/i18n')
const { default: ConfirmSendingFiles } = await import('../src/dialogs/ConfirmSendingFiles')
const { default: SelectContactDialog } = await import('../src/dialogs/SelectContactDialog')

const tx = translate('en', en as Parameters<typeof translate>[1])
const inEnglish = (node: React.ReactNode) => render(<I18nContext.Provider value={{ tx, writingDirection: 'ltr' }}>{node}</I18nContext.Provider>)

afterEach(cleanup)

describe('confirming dropped files', () => {
  test.each([
    [['photo'], 'Send the following file to Bob?'],
    [['photo', 'notes', 'song'], 'Send the following 3 files to Bob?'],
  ])('%j asks %j and lists each name', (names, question) => {
    inEnglish(<ConfirmSendingFiles sanitizedFileList={names} chatName="Bob" onClick={() => {}} onClose={() => {}} />)
    expect(screen.getByText(question)).toBeTruthy()
    expect([...document.querySelectorAll('.confirm-sending-files-list li')].map(li => li.textContent)).toEqual(names.map(n => ' - ' + n))
  })

  test('a name that hides its extension is listed in its real order', () => {
    inEnglish(<ConfirmSendingFiles sanitizedFileList={['invoice\u202efdp.exe', '\u2067notes\u2069.txt']} chatName="Bob" onClick={() => {}} onClose={() => {}} />)
    expect([...document.querySelectorAll('.confirm-sending-files-list li')].map(li => li.textContent)).toEqual([' - invoicefdp.exe', ' - notes.txt'])
  })

  test.each([
    ['Send', [true]],
    ['Cancel', [false]],
    ['Escape', [false]],
  ])('%s reports %j once and closes', (way, reported) => {
    const answers: boolean[] = []
    const onClose = vi.fn()
    inEnglish(<ConfirmSendingFiles sanitizedFileList={['a', 'b']} chatName="Bob" onClick={v => answers.push(v)} onClose={onClose} />)
    if (way === 'Escape') (document.querySelector('dialog') as HTMLDialogElement).close()
    else fireEvent.click(screen.getByRole('button', { name: way }))
    expect(answers).toEqual(reported)
    expect(onClose).toHaveBeenCalled()
  })
})

describe('the contact picker', () => {
  // the page has no layout here: every box is as tall as the list, so that its rows render
  for (const key of ['offsetHeight', 'offsetWidth', 'clientHeight', 'clientWidth'] as const) Object.defineProperty(HTMLElement.prototype, key, { configurable: true, get: () => 420 })

  test('lists the contacts with the own one, searches, and hands over the clicked contact', async () => {
    services.selectedAccountId = AccountId(1)
    const chosen: string[] = []
    inEnglish(<SelectContactDialog onOk={c => chosen.push(c.displayName)} onClose={() => {}} />)
    await waitFor(() => expect(document.querySelectorAll('[data-contact-id]').length).toBe(3))
    expect(getContactIds).toHaveBeenLastCalledWith(1, 2, '')
    fireEvent.change(screen.getByTestId('select-contact-search'), { target: { value: 'car' } })
    await waitFor(() => expect(document.querySelectorAll('[data-contact-id]').length).toBe(1))
    fireEvent.click(document.querySelector('[data-contact-id="22"]')!)
    expect(chosen).toEqual(['Carol'])
  })
})
