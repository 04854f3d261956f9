// A request to put text and a file into a chat's draft waits here for that chat's draft hook
// (see draftRequest.ts); a module of its own, so that the first screen's link handling
// needs none of the composer's code.
import { getLogger } from '../../shared/logger'

const log = getLogger('renderer/composer/draftRequest')

export type DraftRequestFile = { path: string; name?: string; viewType?: string; deleteTempFileWhenDone?: boolean }
export type DraftRequest = { accountId: number; chatId: number; text?: string; file?: DraftRequestFile }

type W = { __setDraftRequest?: DraftRequest; __checkSetDraftRequest?: () => void; __openChat?: (accountId: number, chatId: number) => void }
/** Where a request waits for the draft hook of its chat. */
export const pendingDraftRequests = window as unknown as W
const w = pendingDraftRequests

export function createDraftMessage(accountId: number, chatId: number, text: string, file?: DraftRequestFile): void {
  w.__openChat?.(accountId, chatId)
  if (w.__setDraftRequest) log.warn('previous createDraftMessage has not worked?')
  w.__setDraftRequest = { accountId, chatId, text, file: file && { viewType: 'File', ...file } }
  w.__checkSetDraftRequest?.()
}
