// Putting text and a file into a chat's draft from outside the composer: the chat opens and its
// draft hook takes the request as soon as that chat's draft has been read.
import { useCallback, useEffect } from 'react'
import { runtime } from '../../runtime/runtime'
import { getLogger } from '../../shared/logger'
import { BackendRemote } from '../backend-com'
import type { Message, Viewtype, AccountId, ChatId } from '../backend/generated'
import { useAlertDialog, useConfirmationDialog } from '../hooks/dialog'
import { useTranslationFunction } from '../i18n'
import { openChatWithContact } from '../main-screen/chatActions'
import { baseName } from './attachments'
import { emptyDraft, isDraftEmpty, type DraftController } from './draft'
import { provide, services } from '../services'

const log = getLogger('renderer/composer/draftRequest')

export type DraftRequestFile = { path: string; name?: string; viewType?: Viewtype; deleteTempFileWhenDone?: boolean }
export type DraftRequest = { accountId: AccountId; chatId: ChatId; text?: string; file?: DraftRequestFile }

export function createDraftMessage(accountId: AccountId, chatId: ChatId, text: string, file?: DraftRequestFile): void {
  services.openChat?.(accountId, chatId)
  requestDraft({ accountId, chatId, text, file: file && { viewType: 'File', ...file } })
}

/** Hands a request to the composer of its chat, now if that chat's draft is read, else when it is. */
export function requestDraft(request: DraftRequest): void {
  if (services.draftRequest) log.warn('a previous draft request was not taken', services.draftRequest.chatId)
  services.draftRequest = request
  services.checkDraftRequest?.()
}

export const useCreateDraftMessage = () => createDraftMessage

/** Takes a pending request for this chat once its draft is read; a draft with content is replaced only on yes. */
export function useDraftRequests(controller: DraftController, accountId: AccountId, chatId: ChatId, canStoreDraft: boolean): void {
  const tx = useTranslationFunction()
  const alert = useAlertDialog()
  const confirm = useConfirmationDialog()
  const apply = useCallback(
    async (request: DraftRequest) => {
      try {
        if (!canStoreDraft) {
          await alert(tx('error_x', 'Could not set draft message\n' + JSON.stringify({ canSend: canStoreDraft, chatId })))
          return
        }
        if (controller.draft && !isDraftEmpty(controller.draft)) {
          const name = await BackendRemote.rpc.getBasicChatInfo(accountId, chatId).then(
            c => c.name,
            () => tx('chat'),
          )
          if (!(await confirm({ message: tx('confirm_replace_draft', name), confirmLabel: tx('replace_draft') }))) return
        }
        const { file } = request
        controller.setDraftState({ ...emptyDraft(chatId), text: request.text ?? '', file: file?.path ?? null, fileName: file?.name ?? null, viewType: file?.viewType ?? 'Text' })
        await controller.saveAndRefetch()
      } catch (error) {
        log.error('the draft request failed', error)
      } finally {
        if (request.file?.deleteTempFileWhenDone) await runtime.removeTempFile(request.file.path).catch(error => log.error('failed to remove the temporary file', error))
      }
    },
    [controller, accountId, chatId, canStoreDraft, tx, alert, confirm],
  )
  const check = useCallback(() => {
    const request = services.draftRequest
    if (!request || controller.loading || request.accountId !== accountId || request.chatId !== chatId) return
    services.draftRequest = undefined
    void apply(request)
  }, [controller, accountId, chatId, apply])
  useEffect(() => {
    const end = provide('checkDraftRequest', check)
    check()
    return end
  })
}

/** Replying privately to a group message: the quote goes into the draft of the one-to-one chat
 * with its sender, keeping what that draft held, and that chat opens (back from the archive). */
export function usePrivateReply() {
  return useCallback(async (accountId: AccountId, message: Pick<Message, 'id' | 'fromId'>) => {
    const chatId = await openChatWithContact(accountId, message.fromId)
    const old = await BackendRemote.rpc.getDraft(accountId, chatId)
    const fileName = old?.fileName ?? (old?.file ? baseName(old.file) : null)
    await BackendRemote.rpc.miscSetDraft(accountId, chatId, old?.text || null, old?.file || null, fileName || null, message.id, 'Text')
    services.openChat?.(accountId, chatId)
  }, [])
}
