// The offer of this account to a second device as a state and what its page shows, apart
// from the dialog so that each step of the transfer can be checked on its own.

export type SendStage = 'none' | 'preparing' | 'awaiting_scan' | 'transferring' | 'error'

export type SendState = {
  inProgress: boolean
  stage: SendStage
  qrSvg: string | null
  qrText: string | null
  /** 0 to 1000 once the core reported any */
  progress: number | null
  error: string | null
  copied: boolean
}

export type SendAction =
  | { type: 'start' }
  | { type: 'qr'; svg: string; text: string }
  | { type: 'progress'; progress: number }
  | { type: 'failed'; message: string }
  | { type: 'copied' }
  /** the transfer ended either way: the code is spent */
  | { type: 'ended' }

export const initialSendState: SendState = {
  inProgress: false,
  stage: 'none',
  qrSvg: null,
  qrText: null,
  progress: null,
  error: null,
  copied: false,
}

export function sendBackupReducer(state: SendState, action: SendAction): SendState {
  switch (action.type) {
    case 'start':
      return { ...state, inProgress: true, stage: 'preparing', error: null }
    case 'qr':
      return { ...state, qrSvg: action.svg, qrText: action.text, stage: 'awaiting_scan' }
    case 'progress':
      // the first progress while the code is shown means the other device has scanned it
      return { ...state, progress: action.progress, stage: state.stage === 'awaiting_scan' ? 'transferring' : state.stage }
    case 'failed':
      return { ...state, error: 'Error: ' + action.message, stage: 'error' }
    case 'copied':
      return { ...state, copied: true }
    case 'ended':
      return { ...state, inProgress: false, qrSvg: null, qrText: null, copied: false }
  }
}

export type SendView = {
  page: 'intro' | 'progress'
  /** the QR image, and the copy button with it */
  qr: boolean
  status: 'preparing_account' | 'transferring' | null
  bar: boolean
  steps: boolean
  error: string | null
}

export function sendBackupView(state: SendState): SendView {
  const { stage } = state
  return {
    page: stage === 'none' ? 'intro' : 'progress',
    qr: stage === 'awaiting_scan' && state.qrSvg !== null && state.qrText !== null,
    status: stage === 'preparing' ? 'preparing_account' : stage === 'transferring' ? 'transferring' : null,
    bar: state.progress !== null && stage !== 'awaiting_scan' && stage !== 'none',
    steps: stage !== 'none' && stage !== 'transferring',
    error: stage === 'error' ? state.error : null,
  }
}

/** Leaving the progress page mid-transfer has to be confirmed; before it starts or after it failed it does not. */
export const cancelNeedsConfirmation = (stage: SendStage) => stage !== 'none' && stage !== 'error'
