import { useEffect, useRef } from 'react'
import { getLogger } from '../../shared/logger'
import { runtime } from '../../runtime/runtime'
import ConfirmSendingFiles from '../dialogs/ConfirmSendingFiles'
import { useDialog } from '../hooks/dialog'
import { baseName, droppedFileLabel, droppedViewType } from './attachments'
import { sendFiles } from './sendMessage'
import type { Viewtype, AccountId, ChatId } from '../backend/generated'

const log = getLogger('renderer/composer/file-drop')

/**
 * Files dropped on the chat area: one joins the draft, several are sent after a question.
 * The host hands over the paths; the page only has to let the drop happen over the area.
 */
export function useFileDrop(
  area: { current: HTMLElement | null },
  target: { accountId: AccountId; chatId: ChatId; chatName: string } | null,
  addFileToDraft: (path: string, fileName: string | null, viewType: Viewtype) => Promise<void>,
) {
  const { openDialog, hasOpenDialogs } = useDialog()
  const latest = useRef({ target, addFileToDraft, openDialog, hasOpenDialogs })
  latest.current = { target, addFileToDraft, openDialog, hasOpenDialogs }
  const enabled = target !== null

  useEffect(() => {
    if (!enabled) return
    const handler = (dropped: string[]) => {
      const { target, addFileToDraft, openDialog, hasOpenDialogs } = latest.current
      if (!target) return
      const paths = dropped.filter(path => {
        if (runtime.isDroppedFileFromOutside(path)) return true
        log.warn('Prevented a file from being sent again while dragging it out')
        return false
      })
      if (paths.length === 1) {
        addFileToDraft(paths[0], baseName(paths[0]), droppedViewType(paths[0])).catch(error => log.error('adding the dropped file failed', error))
      } else if (paths.length > 1 && !hasOpenDialogs) {
        openDialog(ConfirmSendingFiles, {
          sanitizedFileList: paths.map(droppedFileLabel),
          chatName: target.chatName,
          onClick: (send: boolean) => {
            if (!send) return
            sendFiles(
              target.accountId,
              target.chatId,
              paths.map(path => ({ path, fileName: baseName(path), viewType: droppedViewType(path) })),
            ).catch(error => log.error('sending the dropped files failed', error))
          },
        })
      }
    }
    runtime.setDropListener({ elementRef: area, handler })
    const el = area.current
    const allow = (event: DragEvent) => event.preventDefault()
    el?.addEventListener('dragover', allow)
    el?.addEventListener('drop', allow)
    return () => {
      runtime.setDropListener(null)
      el?.removeEventListener('dragover', allow)
      el?.removeEventListener('drop', allow)
    }
  }, [area, enabled])
}
