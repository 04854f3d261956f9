// The page's parts reach each other through one typed registry: the selected account and chat,
// and the entry points that a mounted part offers the others (opening a chat, a jump to a
// message, a draft request, the composer's quote and edit, the chat list's refetch and search,
// the dialog-open state). A part fills its entry while it is mounted and clears it after; a
// caller finds it empty while that part is not shown. Components take it by `useServices()`;
// code outside React (keybindings, system integration, the backend's hooks) by `services`.
import { createContext, useContext } from 'react'
import type { AccountId, ChatId, Message, MsgId } from './backend/generated'
import type { DraftRequest } from './composer/draftRequest'
import type { UserFeedback } from './contexts'
import type { MessageListStore } from './message-list/store'
import type { Screens } from './screens'

export type JumpRequest = {
  accountId: AccountId
  chatId: ChatId
  jumpToMessageArgs: {
    msgId: MsgId | undefined
    highlight: boolean
    focus: boolean
    addMessageIdToStack?: number
    scrollIntoViewArg?: ScrollLogicalPosition
  }
}

export type Services = {
  selectedAccountId: AccountId | undefined
  selectedChatId: ChatId | undefined
  /** the screen shown, from the screen controller's first render on */
  screen: Screens | undefined
  selectAccount?: (accountId: AccountId) => Promise<void>
  changeScreen?: (screen: Screens) => void
  userFeedback?: (message: UserFeedback) => void
  /** opens a chat of the selected account: set while the main screen is shown */
  openChat?: (accountId: AccountId, chatId: ChatId) => void
  unselectChat?: () => void
  /** a jump asked for before the chat's message list was there; the list takes it on mount */
  jumpRequest: JumpRequest | undefined
  checkJumpRequest?: () => void
  /** the same for a text (and file) to put into a chat's composer */
  draftRequest: DraftRequest | undefined
  checkDraftRequest?: () => void
  setQuoteInDraft?: (message: Message | MsgId) => void
  enterEditMessageMode?: (message: Message) => void
  messageListStore?: MessageListStore
  refetchChatlist?: () => void
  chatlistSetSearch?: (text: string, chatId?: ChatId | null) => void
  updateBadge?: () => void
  closeAllDialogs?: () => void
  contextMenuActive: boolean
  settingsOpened: boolean
  aboutDialogOpened: boolean
  keybindingsDialogOpened: boolean
}

/** The page's one registry. */
export const services: Services = {
  selectedAccountId: undefined,
  selectedChatId: undefined,
  screen: undefined,
  jumpRequest: undefined,
  draftRequest: undefined,
  contextMenuActive: false,
  settingsOpened: false,
  aboutDialogOpened: false,
  keybindingsDialogOpened: false,
}

/** Asks the message list of a chat to jump, now if it is mounted, else when it opens. */
export function requestJump(request: JumpRequest): void {
  services.jumpRequest = request
  services.checkJumpRequest?.()
}

/** Sets an entry point and returns what clears it again, unless another part has taken it since. */
export function provide<K extends keyof Services>(key: K, value: Services[K], target: Services = services): () => void {
  target[key] = value
  return () => {
    if (target[key] === value) target[key] = undefined as Services[K]
  }
}

/** The selected account, for parts that are only shown with one. */
export function selectedAccountId(): AccountId {
  const id = services.selectedAccountId
  if (id === undefined) throw new Error('no context selected')
  return id
}

export const ServicesContext = createContext<Services>(services)

export function useServices(): Services {
  return useContext(ServicesContext)
}

/** What a harness that drives the page from outside (the browser suites and benchmarks, the
 * desktop program's test build) puts on the window as `avelinHarness` before the page's code
 * runs: the page hands it the registry as it starts, so the harness reads and calls the live
 * entries. Without one the page adds no global of its own. */
export type Harness = { services?: Services }

export function handToHarness(target: object = window): void {
  const hook = (target as { avelinHarness?: Harness }).avelinHarness
  if (hook) hook.services = services
}
