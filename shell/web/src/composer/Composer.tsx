import React, { useCallback, useEffect, useImperativeHandle, useLayoutEffect, useRef, useState } from 'react'
import { getLogger } from '../../shared/logger'
import { runtime } from '../../runtime/runtime'
import { BackendRemote } from '../backend-com'
import type { FullChat, Message, AccountId, ChatId } from '../backend/generated'
import Icon from '../components/Icon'
import { Button } from '../components/shared'
import type { EmojiSelection } from '../components/EmojiPicker'
import { useAlertDialog, useConfirmationDialog } from '../hooks/dialog'
import { useTranslationFunction, useTranslationWritingDirection } from '../i18n'
import { KeybindAction, useKeyBindingAction } from '../keybindings'
import { ScreenContext } from '../contexts'
import { useDraft } from './useDraft'
import { useDraftRequests } from './draftRequest'
import { emptyDraft, isDraftEmpty, type DraftObject } from './draft'
import { composerKeyAction } from './keys'
import { replyToTarget } from './draft'
import { requestJump } from '../chat'
import type { MessageListStore } from '../message-list/store'
import AppPicker from '../dialogs/appPicker/AppPicker'
import type { AppInfo } from '../dialogs/appPicker/catalogue'
import { attachPickedApp } from './pickedApp'
import { unknownErrorToString } from '../contacts/errors'
import VcardCard from '../message/VcardCard'
import { isMessageEditable } from '../message/status'
import MenuAttachment from './AttachmentMenu'
import EmojiAndStickerPicker from './EmojiAndStickerPicker'
import { useFileDrop } from './useFileDrop'
import { NO_MESSAGE_DATA, sendMessage } from './sendMessage'
import AudioRecorder, { recorderErrorText } from './recorder/AudioRecorder'
import { addVoiceToDraft } from './recorder/voiceDraft'
import { blobToBase64 } from './blobToBase64'
import { ShownName } from '../components/ShownName'
import { provide, useServices } from '../services'

const log = getLogger('renderer/composer')

type Props = {
  accountId: AccountId
  chat: FullChat
  enterKeySends: boolean
  onChatGone: () => void
}

/** The loaded messages of the open chat's list, oldest first. */
function cachedMessages(store: MessageListStore | undefined, chatId: ChatId): Message[] {
  if (!store) return []
  return Object.values(store.getState().messageCache)
    .filter((m): m is Extract<typeof m, { kind: 'message' }> => m.kind === 'message' && m.chatId === chatId)
    .sort((a, b) => a.id - b.id)
}

function Composer({ accountId, chat, enterKeySends, onChatGone }: Props) {
  const tx = useTranslationFunction()
  const dir = useTranslationWritingDirection()
  const alert = useAlertDialog()
  const svc = useServices()
  const confirm = useConfirmationDialog()
  const { userFeedback } = React.useContext(ScreenContext)
  const input = useRef<HTMLTextAreaElement>(null)
  // a chat's draft read: the input takes the focus at once when it is enabled already (the
  // read's render comes first), else after that render
  const focusInput = useCallback(() => {
    const el = input.current
    if (el && !el.disabled) el.focus()
    else setTimeout(() => input.current?.focus())
  }, [])
  const { controller, draft, loading } = useDraft(accountId, chat.id, chat.canSend, chat.isContactRequest, focusInput)
  useDraftRequests(controller, accountId, chat.id, chat.canSend && !chat.isContactRequest)
  const editInput = useRef<HTMLTextAreaElement>(null)
  const [editing, setEditing] = useState<{ message: Message; text: string } | null>(null)
  const [showEmoji, setShowEmoji] = useState(false)
  const [showAppPicker, setShowAppPicker] = useState(false)
  const [recording, setRecording] = useState(false)
  const sending = useRef(false)
  const root = useRef<HTMLDivElement>(null)
  // the drop area is the whole chat area around the composer
  const chatArea = useRef<HTMLElement | null>(null)
  useLayoutEffect(() => {
    chatArea.current = root.current?.parentElement ?? null
  })
  const canCompose = chat.canSend && !chat.isContactRequest
  useFileDrop(chatArea, canCompose ? { accountId, chatId: chat.id, chatName: chat.name } : null, (path, name, viewType) => controller.addFile(path, name, viewType))
  const shiftHeld = useRef(false)
  const emojiShown = useRef(false)
  emojiShown.current = showEmoji

  // a chat change leaves edit mode and focuses the input
  useEffect(() => {
    setEditing(null)
    setShowEmoji(false)
    setShowAppPicker(false)
    setRecording(false)
  }, [chat.id])

  const enterEdit = useCallback(
    (m: Message) => {
      if (m.chatId !== chat.id) {
        log.warn('refusing to edit a message of another chat', m.id)
        return
      }
      setEditing(e => ({ message: m, text: e?.message.id === m.id ? e.text : m.text }))
      setTimeout(() => editInput.current?.focus())
    },
    [chat.id],
  )
  useEffect(() => {
    const ends = [
      provide('enterEditMessageMode', enterEdit, svc),
      provide('setQuoteInDraft', m => {
        controller.quote(m)
        input.current?.focus()
      }, svc),
    ]
    return () => ends.forEach(end => end())
  }, [enterEdit, controller, svc])

  const closeAppPicker = useCallback(() => setShowAppPicker(false), [])
  const focusShownInput = useCallback(() => setTimeout(() => (editInput.current?.offsetParent ? editInput : input).current?.focus()), [])
  const closeEmoji = useCallback(() => {
    setShowEmoji(false)
    focusShownInput()
  }, [focusShownInput])

  const leaveEdit = () => {
    setEditing(null)
    setTimeout(() => input.current?.focus())
  }

  const send = async () => {
    if (editing) return sendEdit()
    if (!draft || loading || sending.current) return
    if (!draft.text.trim() && !draft.file) return
    const previous: DraftObject = draft
    // cleared before the answer, so that a second Enter finds nothing to send
    controller.clearDraftState()
    sending.current = true
    try {
      const data = {
        ...NO_MESSAGE_DATA,
        text: previous.text || null,
        file: previous.file || null,
        filename: previous.fileName,
        viewtype: previous.file ? previous.viewType : null,
        quotedMessageId: previous.quote?.kind === 'WithMessage' ? previous.quote.messageId : null,
      }
      // the one road of sending, which also moves the list to the message sent
      await sendMessage(accountId, chat.id, data)
      await controller.removeStored(chat.id)
    } catch (error) {
      controller.setDraftState(previous)
      void alert(`${tx('systemmsg_failed_sending_to', chat.name)}\n${tx('error_x', (error as Error).message)}`, 'send-failed')
    } finally {
      sending.current = false
    }
  }

  const sendEdit = async () => {
    if (!editing) return
    const { message, text } = editing
    if (!text.trim()) {
      userFeedback({ type: 'error', text: tx('chat_please_enter_message') })
      return
    }
    leaveEdit()
    try {
      await BackendRemote.rpc.sendEditRequest(accountId, message.id, text)
    } catch (error) {
      log.error('Failed to edit the message', error)
      setEditing({ message, text })
      userFeedback({ type: 'error', text: 'Failed to edit the message' })
    }
  }

  const onArrowUpWhenEmpty = () => {
    const m = cachedMessages(svc.messageListStore, chat.id).at(-1)
    if (m && isMessageEditable(m, chat)) enterEdit(m)
  }

  const selectReplyTo = (direction: 'up' | 'down') => {
    if (editing || !chat.canSend || !draft) return
    if (draft.quote && draft.quote.kind !== 'WithMessage') return
    const candidates = cachedMessages(svc.messageListStore, chat.id).filter(m => !m.isInfo)
    const quoted = draft.quote?.kind === 'WithMessage' ? draft.quote.messageId : null
    const next = replyToTarget(
      candidates.map(m => m.id),
      quoted,
      direction,
    )
    if (next === undefined) return
    if (next === null) return controller.removeQuote()
    controller.quote(candidates.find(m => m.id === next)!)
    requestJump({ accountId, chatId: chat.id, jumpToMessageArgs: { msgId: next, highlight: true, focus: false, scrollIntoViewArg: 'nearest' } })
  }
  const selectRef = useRef(selectReplyTo)
  selectRef.current = selectReplyTo
  useKeyBindingAction(KeybindAction.Composer_SelectReplyToUp, useCallback(() => selectRef.current('up'), []))
  useKeyBindingAction(KeybindAction.Composer_SelectReplyToDown, useCallback(() => selectRef.current('down'), []))

  useKeyBindingAction(KeybindAction.Composer_Focus, useCallback(() => setTimeout(() => (editing ? editInput : input).current?.focus()), [editing]))
  useKeyBindingAction(KeybindAction.Composer_CancelReply, useCallback(() => !editing && controller.removeQuote(), [editing, controller]))

  // Escape ends pickers and edit mode, before anyone else sees it
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      shiftHeld.current = e.shiftKey
      if (e.key !== 'Escape') return
      if (emojiShown.current) focusShownInput()
      setShowEmoji(false)
      setEditing(prev => {
        if (prev) setTimeout(() => input.current?.focus())
        return null
      })
    }
    const onKeyUp = (e: KeyboardEvent) => {
      shiftHeld.current = e.shiftKey
    }
    document.addEventListener('keydown', onKey, true)
    document.addEventListener('keyup', onKeyUp, true)
    return () => {
      document.removeEventListener('keydown', onKey, true)
      document.removeEventListener('keyup', onKeyUp, true)
    }
  }, [focusShownInput])

  const attachPasted = async (name: string, base64: string, viewType: 'Image' | 'File') => {
    const path = await runtime.writeTempFileFromBase64(name, base64)
    await controller.addFile(path, name, viewType)
    await runtime.removeTempFile(path)
  }

  const onPaste = async (e: React.ClipboardEvent) => {
    const file = e.clipboardData.files[0]
    if (!file) {
      // The desktop program's engine hands the page no picture from the clipboard (no file,
      // no types): with no text to paste either, the host reads the picture.
      if (e.clipboardData.getData('text/plain')) return
      e.preventDefault()
      let image: string | null = null
      try {
        image = await runtime.readClipboardImage()
      } catch {
        // the clipboard holds no picture: nothing to paste
      }
      if (!image) return
      try {
        await attachPasted('file.png', image.replace(/^data:[^,]*,/, ''), 'Image')
      } catch (error) {
        log.error('Failed to paste file.', error)
      }
      return
    }
    e.preventDefault()
    try {
      const viewType = file.type.startsWith('image') ? 'Image' : 'File'
      const name = file.name || `file.${file.type.split('/')[1] ?? 'bin'}`
      await attachPasted(name, await blobToBase64(file), viewType)
    } catch (error) {
      log.error('Failed to paste file.', error)
    }
  }

  if (chat.isContactRequest) {
    const single = chat.chatType === 'Single'
    return (
      <div className="composer contact-request" role="region" aria-label={tx('write_message_desktop')}>
        <Button
          className="contact-request-button"
          onClick={async () => {
            if (!single && !(await confirm({ message: tx('ask_delete_named_chat', chat.name), confirmLabel: tx('delete'), isConfirmDanger: true }))) return
            await BackendRemote.rpc.blockChat(accountId, chat.id)
            runtime.clearNotifications(accountId, chat.id)
            onChatGone()
          }}
        >
          {single ? tx('block') : tx('delete')}
        </Button>
        <Button
          className="contact-request-button primary"
          onClick={async () => {
            await BackendRemote.rpc.acceptChat(accountId, chat.id)
            svc.refetchChatlist?.()
          }}
        >
          {tx('accept')}
        </Button>
      </div>
    )
  }
  if (!chat.canSend) return null

  const d = draft ?? emptyDraft(chat.id)
  const hasSomething = editing ? editing.text !== '' : d.text !== '' || Boolean(d.file)
  return (
    <div ref={root} className="composer" role="region" aria-label={editing ? tx('edit_message') : tx('write_message_desktop')} data-testid="composer">
      <div className="upper-bar">
        {editing && (
          <section className="composer-quote edit" aria-label={tx('edit_message')}>
            <div className="quote-author">{tx('edit_message')}</div>
            <div className="quote-text">{editing.message.text}</div>
            <button type="button" className="close" aria-label={tx('cancel')} onClick={leaveEdit}>
              <Icon icon="cross" size={16} />
            </button>
          </section>
        )}
        {!editing && d.quote?.kind === 'WithMessage' && d.quote.text !== undefined && (
          <section className="composer-quote" aria-label={tx('menu_reply')} data-testid="composer-quote">
            <div className="quote-author">{d.quote.authorDisplayName}</div>
            <div className="quote-text">{d.quote.text}</div>
            <button type="button" className="close" aria-label={tx('cancel')} onClick={() => controller.removeQuote()}>
              <Icon icon="cross" size={16} />
            </button>
          </section>
        )}
        {!editing && d.file && d.viewType === 'Vcard' && (
          <section className="composer-attachment composer-vcard" aria-label={tx('attachment')} data-testid="composer-vcard">
            {d.vcardContact ? <VcardCard contact={d.vcardContact} /> : <ShownName className="file-name" name={d.fileName ?? d.file} />}
            <button type="button" className="close" aria-label={tx('cancel')} onClick={() => controller.removeFile()}>
              <Icon icon="cross" size={16} />
            </button>
          </section>
        )}
        {!editing && d.file && d.viewType !== 'Vcard' && (
          <section className="composer-attachment" aria-label={tx('attachment')} data-testid="composer-attachment">
            <Icon icon={d.viewType === 'Image' ? 'image' : 'paperclip'} size={20} />
            <ShownName className="file-name" name={d.fileName ?? d.file} />
            <button type="button" className="close" aria-label={tx('cancel')} onClick={() => controller.removeFile()}>
              <Icon icon="cross" size={16} />
            </button>
          </section>
        )}
      </div>
      <div className="lower-bar">
        {!editing && !recording && (
          <MenuAttachment
            accountId={accountId}
            chatId={chat.id}
            chatName={chat.name}
            // the caption comes next: the text input takes the focus back from the menu
            addFileToDraft={async (path, name, viewType) => {
              await controller.addFile(path, name, viewType)
              focusShownInput()
            }}
            showAppPicker={() => setShowAppPicker(true)}
          />
        )}
        <ComposerInput
          ref={input}
          hidden={Boolean(editing) || recording}
          value={d.text}
          disabled={loading}
          placeholder={tx('write_message_desktop')}
          dir={dir === 'rtl' ? 'rtl' : 'auto'}
          enterKeySends={enterKeySends}
          onSend={() => void send()}
          onArrowUpWhenEmpty={onArrowUpWhenEmpty}
          onChange={text => controller.updateText(chat.id, text)}
          onPaste={e => void onPaste(e)}
          id="composer-textarea"
        />
        <ComposerInput
          ref={editInput}
          hidden={!editing || recording}
          value={editing?.text ?? ''}
          placeholder={tx('edit_message')}
          dir={dir === 'rtl' ? 'rtl' : 'auto'}
          enterKeySends={enterKeySends}
          onSend={() => void send()}
          onChange={text => setEditing(e => (e ? { ...e, text } : e))}
          id="composer-edit-textarea"
        />
        {!runtime.getRuntimeInfo().hideEmojiAndStickerPicker && !recording && (
          <button type="button" className="composer-button emoji-button" aria-label={tx('emoji')} title={tx('emoji')} onClick={() => setShowEmoji(s => !s)}>
            <Icon icon="reaction" size={20} />
          </button>
        )}
        {hasSomething && (
          <button type="button" className="composer-button send-button" aria-label={tx('menu_send')} title={tx('menu_send')} aria-keyshortcuts={enterKeySends ? 'Enter' : 'Control+Enter'} onClick={() => void send()} data-testid="send-button">
            <Icon icon="send" size={20} />
          </button>
        )}
        {!hasSomething && !editing && (
          <AudioRecorder
            recording={recording}
            setRecording={setRecording}
            saveVoiceAsDraft={mp3 => void addVoiceToDraft(mp3, (path, name, viewType) => controller.addFile(path, name, viewType)).catch(error => alert(`${tx('error')}: ${unknownErrorToString(error)}`))}
            onError={error => void alert(recorderErrorText(error, tx), 'recorder-error')}
          />
        )}
      </div>
      {showAppPicker && !editing && <AppPicker accountId={accountId} onAppSelected={app => void addApp(app)} onClose={closeAppPicker} />}
      {showEmoji && (
        <EmojiAndStickerPicker accountId={accountId} chatId={chat.id} hideStickers={Boolean(editing)} onEmojiSelect={insertEmoji} onClose={closeEmoji} />
      )}
    </div>
  )

  function insertEmoji(emoji: EmojiSelection) {
    const target = editing ? editInput.current : input.current
    if (!target) return
    const at = target.selectionStart ?? target.value.length
    const end = target.selectionEnd ?? at
    const text = target.value.slice(0, at) + emoji.native + target.value.slice(end)
    if (editing) setEditing({ ...editing, text })
    else controller.updateText(chat.id, text)
    // Shift keeps the picker open for several emoji
    if (!shiftHeld.current) closeEmoji()
  }

  async function addApp(app: AppInfo) {
    try {
      await attachPickedApp(accountId, app, (path, name) => controller.addFile(path, name, 'File'))
      setShowAppPicker(false)
    } catch (error) {
      log.error('adding the picked app failed', error)
      await alert(tx('error_x', unknownErrorToString(error)))
    }
  }
}

type InputProps = {
  id: string
  hidden: boolean
  value: string
  disabled?: boolean
  placeholder: string
  dir: 'rtl' | 'auto'
  enterKeySends: boolean
  onSend: () => void
  onChange: (text: string) => void
  onArrowUpWhenEmpty?: () => void
  onPaste?: (e: React.ClipboardEvent) => void
}

const ComposerInput = React.forwardRef<HTMLTextAreaElement, InputProps>(function ComposerInput(p, ref) {
  const inner = useRef<HTMLTextAreaElement>(null)
  useImperativeHandle(ref, () => inner.current!)
  // rows grow with the text up to nine lines, then it scrolls. Text added at the end can only
  // grow it: it grows when the text overflows. Any other change measures from one row, which
  // lays out the whole chat view once more
  const measured = useRef<string | null>(null)
  useLayoutEffect(() => {
    const el = inner.current
    if (!el) return
    const appended = measured.current !== null && p.value.startsWith(measured.current) && !p.hidden
    measured.current = p.hidden ? null : p.value
    if (appended && el.scrollHeight <= el.clientHeight) return
    if (!appended) el.style.height = 'auto'
    el.style.height = Math.min(el.scrollHeight, 228) + 'px'
  }, [p.value, p.hidden])
  return (
    <textarea
      ref={inner}
      id={p.id}
      className="composer-textarea"
      hidden={p.hidden}
      rows={1}
      value={p.value}
      disabled={p.disabled}
      placeholder={p.placeholder}
      aria-label={p.placeholder}
      dir={p.dir}
      spellCheck
      aria-keyshortcuts="Control+M"
      onChange={e => p.onChange(e.target.value)}
      onPaste={p.onPaste}
      onKeyDown={e => {
        const action = composerKeyAction(e, p.enterKeySends, p.value)
        if (action === 'send') {
          e.preventDefault()
          p.onSend()
        } else if (action === 'arrow-up-empty') p.onArrowUpWhenEmpty?.()
      }}
    />
  )
})

// memoised: a chat switch renders the main screen first with the last chat still shown
export default React.memo(Composer)

export { isDraftEmpty }
