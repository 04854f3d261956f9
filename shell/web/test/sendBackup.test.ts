import { describe, expect, test } from 'vitest'
import {
  cancelNeedsConfirmation,
  initialSendState,
  sendBackupReducer,
  sendBackupView,
  type SendAction,
  type SendStage,
  type SendView,
} from '../src/dialogs/backup/sendBackupState'

const start: SendAction = { type: 'start' }
const qr: SendAction = { type: 'qr', svg: '<svg/>', text: 'AVBACKUP2:token&addr' }
const progress = (p: number): SendAction => ({ type: 'progress', progress: p })
const failed: SendAction = { type: 'failed', message: 'connection lost' }
const ended: SendAction = { type: 'ended' }

const run = (actions: SendAction[]) => actions.reduce(sendBackupReducer, initialSendState)

const INTRO: SendView = { page: 'intro', qr: false, status: null, bar: false, steps: false, error: null }
const page = (v: Partial<SendView>): SendView => ({ ...INTRO, page: 'progress', steps: true, ...v })

describe('sending a backup to a second device', () => {
  test.each<[string, SendAction[], SendStage, SendView]>([
    ['not started: the explanation', [], 'none', INTRO],
    ['a progress before the start changes no page', [progress(100)], 'none', INTRO],
    ['continue: preparing, with the steps', [start], 'preparing', page({ status: 'preparing_account' })],
    ['a progress while preparing shows the bar and keeps the stage', [start, progress(50)], 'preparing', page({ status: 'preparing_account', bar: true })],
    ['the code arrived: the QR image and the steps, no bar', [start, qr], 'awaiting_scan', page({ qr: true })],
    ['an earlier progress stays hidden while the code is shown', [start, progress(50), qr], 'awaiting_scan', page({ qr: true })],
    ['the first progress after the code: transferring, no code, no steps', [start, qr, progress(0)], 'transferring', page({ status: 'transferring', bar: true, steps: false })],
    ['later progress stays transferring', [start, qr, progress(10), progress(900)], 'transferring', page({ status: 'transferring', bar: true, steps: false })],
    ['a failure while preparing: steps and the error', [start, failed, ended], 'error', page({ error: 'Error: connection lost' })],
    ['a failure mid-transfer: bar, steps and the error', [start, qr, progress(300), failed, ended], 'error', page({ bar: true, error: 'Error: connection lost' })],
    ['a progress after the failure keeps the error', [start, qr, failed, ended, progress(20)], 'error', page({ bar: true, error: 'Error: connection lost' })],
    ['the end forgets the code', [start, qr, ended], 'awaiting_scan', page({})],
  ])('%s', (_name, actions, stage, view) => {
    const state = run(actions)
    expect(state.stage).toBe(stage)
    expect(sendBackupView(state)).toEqual(view)
  })

  test('the progress is the last value reported', () => {
    expect(run([start, qr, progress(10), progress(640)]).progress).toBe(640)
  })

  test('a new start clears the last error; the end forgets the code and the copy', () => {
    const failedOnce = run([start, failed, ended])
    expect(failedOnce.inProgress).toBe(false)
    const again = sendBackupReducer(failedOnce, start)
    expect(again).toMatchObject({ stage: 'preparing', error: null, inProgress: true })
    const copied = run([start, qr, { type: 'copied' }])
    expect(copied.copied).toBe(true)
    expect(sendBackupReducer(copied, ended)).toMatchObject({ qrSvg: null, qrText: null, copied: false, inProgress: false })
  })

  test.each<[SendStage, boolean]>([
    ['none', false],
    ['preparing', true],
    ['awaiting_scan', true],
    ['transferring', true],
    ['error', false],
  ])('cancel from %s asks first: %s', (stage, asks) => expect(cancelNeedsConfirmation(stage)).toBe(asks))
})
