import React, { createContext, useContext } from 'react'
import { getLogger } from '../../shared/logger'
import type { MultiToken } from 'linkifyjs'
import Dialog, { DialogBody, DialogContent, DialogFooter, DialogHeader, FooterActionButton, FooterActions, type DialogProps } from '../components/Dialog'
import { useDialog } from '../components/DialogStack'
import { useOpenLinkSafely, useProcessQr } from '../hooks/useProcessQr'
import { useTranslationFunction } from '../i18n'
import { ActionEmitter, KeybindAction } from '../keybindings'
import { isInviteLink } from '../qr'
import { runtime } from '../../runtime/runtime'
import { openChatWithContact } from '../main-screen/chatActions'
import { withoutBidiControls } from './bidi'
import {
  getLinkDestination,
  jumboSize,
  parseElements,
  tokenHasScheme,
  trimMessageText,
  UPPER_LIMIT_FOR_PARSED_MESSAGES,
  type Element,
  type LinkDestination,
} from './tokens'
import type { AccountId, ChatId, ContactId } from '../backend/generated'
import { requestDraft } from '../composer/draftRequest'
import { services, useServices } from '../services'

const log = getLogger('renderer/message/MessageBody')

export type MessagesDisplayContext =
  | { context: 'chat_messagelist'; accountId: AccountId; chatId: ChatId; isDeviceChat: boolean }
  | { context: 'contact_profile_status'; accountId: AccountId; contactId: ContactId; closeProfileDialog: () => void }
  | null
export const MessagesDisplayContext = createContext<MessagesDisplayContext>(null)


export function MessageBody({
  text,
  disableJumbomoji = false,
  nonInteractiveContent = false,
  tabIndex = 0,
}: {
  text: string
  disableJumbomoji?: boolean
  nonInteractiveContent?: boolean
  tabIndex?: number
}) {
  if (text.length >= UPPER_LIMIT_FOR_PARSED_MESSAGES) return <bdi>{text}</bdi>
  const trimmed = trimMessageText(text)
  try {
    if (!disableJumbomoji) {
      const size = jumboSize(trimmed)
      if (size) return <span className={'emoji-container ' + size} data-testid="jumbomoji">{trimmed}</span>
    }
    return <>{parseAndRenderMessage(trimmed, nonInteractiveContent, tabIndex)}</>
  } catch (error) {
    log.error('parseAndRenderMessage failed:', { input: trimmed, error })
    return <>{trimmed}</>
  }
}

/** Quotes and chat summaries take the preview form: one block, nothing interactive. */
export function parseAndRenderMessage(text: string, preview: boolean, tabIndex = 0): React.ReactNode {
  if (preview) return <span className="truncated"><bdi>{text}</bdi></span>
  // Each paragraph is isolated: a direction control in one reaches neither the next nor what
  // follows the text.
  const paragraphs: Element[][] = [[]]
  for (const el of parseElements(text)) {
    if (el.t === 'nl') paragraphs.push([])
    else paragraphs[paragraphs.length - 1].push(el)
  }
  return paragraphs.map((p, i) => (
    <React.Fragment key={i}>
      {i > 0 && <br />}
      <bdi>{p.map((el, j) => renderElement(el, j, tabIndex))}</bdi>
    </React.Fragment>
  ))
}

function renderElement(el: Element, key: number, tabIndex: number): React.ReactNode {
  switch (el.t) {
    case 'text':
      return el.v
    case 'nl':
      return <br key={key} />
    case 'url':
      return <Link key={key} destination={getLinkDestination(el.v, tokenHasScheme(el.token as MultiToken))} tabIndex={tabIndex} />
    case 'email':
      return <EmailLink key={key} email={el.v} tabIndex={tabIndex} />
    case 'hashtag':
      return <TagLink key={key} tag={el.v} tabIndex={tabIndex} />
    case 'botcommand':
      return <BotCommandSuggestion key={key} command={el.v} tabIndex={tabIndex} />
    default:
      log.error('type ' + el.t + ' not known/implemented yet', el)
      return (
        <span key={key} className="unknown-element">
          {el.v}
        </span>
      )
  }
}

export function Link({ destination, tabIndex }: { destination: LinkDestination; tabIndex: number }) {
  const { openDialog } = useDialog()
  const openLinkSafely = useOpenLinkSafely()
  const processQr = useProcessQr()
  const { target, punycode, linkText } = destination
  const address = punycode ? punycode.punycode_encoded_url : target
  const onClick = (event: React.MouseEvent) => {
    event.preventDefault()
    const accountId = services.selectedAccountId
    if (isInviteLink(target) && target.includes('#') && accountId) {
      void processQr(accountId, target)
    } else if (punycode) {
      openDialog(PunycodeUrlConfirmationDialog, { destination })
    } else if (accountId) {
      openLinkSafely(accountId, target)
    } else {
      runtime.openLink(target)
    }
  }
  return (
    <a href={address} x-target-url={address} title={address} onClick={onClick} tabIndex={tabIndex} rel="noopener noreferrer">
      {withoutBidiControls(linkText)}
    </a>
  )
}

export function PunycodeUrlConfirmationDialog({ destination, onClose }: { destination: LinkDestination } & DialogProps) {
  const tx = useTranslationFunction()
  const openLinkSafely = useOpenLinkSafely()
  const puny = destination.punycode!
  const open = () => {
    onClose()
    const url = /^[a-z][a-z0-9+.-]*:/i.test(puny.punycode_encoded_url) ? puny.punycode_encoded_url : 'https://' + puny.punycode_encoded_url
    // as any other link: a browser takes only web addresses, an e-mail or other address has its own way
    const accountId = services.selectedAccountId
    if (accountId) openLinkSafely(accountId, url)
    else runtime.openLink(url)
  }
  const [before, after] = tx('puny_code_warning_question', '\u0000').split('\u0000')
  const [d1, rest] = tx('puny_code_warning_description', ['\u0000', '\u0001']).split('\u0000')
  const [d2, d3] = (rest ?? '').split('\u0001')
  return (
    <Dialog onClose={onClose} dataTestid="punycode-dialog">
      <DialogHeader title={tx('puny_code_warning_header')} />
      <DialogBody>
        <DialogContent paddingTop>
          <p>
            {before}
            <b>{puny.ascii_hostname}</b>
            {after}
          </p>
          <hr />
          <p>
            {d1}
            <b>{puny.original_hostname_or_full_url}</b>
            {d2}
            <b>{puny.ascii_hostname}</b>
            {d3}
          </p>
        </DialogContent>
      </DialogBody>
      <DialogFooter>
        <FooterActions>
          <FooterActionButton onClick={() => onClose()}>{tx('no')}</FooterActionButton>
          <FooterActionButton styling="primary" onClick={open} data-testid="punycode-open">
            {tx('open')}
          </FooterActionButton>
        </FooterActions>
      </DialogFooter>
    </Dialog>
  )
}

function EmailLink({ email, tabIndex }: { email: string; tabIndex: number }) {
  const openLinkSafely = useOpenLinkSafely()
  const onClick = (event: React.MouseEvent) => {
    event.preventDefault()
    const accountId = services.selectedAccountId
    if (accountId) openLinkSafely(accountId, 'mailto:' + email)
  }
  return (
    <a href={'mailto:' + email} x-not-a-link="email" x-target-email={email} onClick={onClick} tabIndex={tabIndex}>
      {email}
    </a>
  )
}

function TagLink({ tag, tabIndex }: { tag: string; tabIndex: number }) {
  const svc = useServices()
  const onClick = (event: React.MouseEvent) => {
    event.preventDefault()
    svc.chatlistSetSearch?.(tag, null)
    ActionEmitter.emitAction(KeybindAction.ChatList_FocusSearchInput)
  }
  return (
    <a href={'#' + encodeURIComponent(tag)} x-not-a-link="tag" onClick={onClick} tabIndex={tabIndex}>
      {tag}
    </a>
  )
}

function BotCommandSuggestion({ command, tabIndex }: { command: string; tabIndex: number }) {
  const display = useContext(MessagesDisplayContext)
  const svc = useServices()
  const onClick = async (event: React.MouseEvent) => {
    event.preventDefault()
    if (!display || (display.context !== 'chat_messagelist' && display.context !== 'contact_profile_status')) {
      log.error('Error applying BotCommandSuggestion: MessageDisplayContext.type is not implemented: ', display)
      return
    }
    let chatId: ChatId
    if (display.context === 'chat_messagelist') chatId = display.chatId
    else {
      chatId = await openChatWithContact(display.accountId, display.contactId)
      svc.openChat?.(display.accountId, chatId)
      display.closeProfileDialog()
    }
    requestDraft({ accountId: display.accountId, chatId, text: command })
  }
  return (
    <a href={'#' + encodeURIComponent(command)} x-not-a-link="bcs" onClick={onClick} tabIndex={tabIndex}>
      {command}
    </a>
  )
}
