import { useCallback } from 'react'
import { runtime } from '../../runtime/runtime'
import { getLogger } from '../../shared/logger'
import { BackendRemote } from '../backend-com'
import { backend } from '../backend'
import { useDialog } from '../components/DialogStack'
import CopyContentAlertDialog from '../dialogs/CopyContentAlertDialog'
import { lazyDialog } from '../components/lazyDialog'
import { createDraftMessage } from '../composer/draftRequest'
import { useAddTransportDialog } from '../dialogs/transports/useAddTransportDialog'
import { useInstantOnboardingIfProvided } from '../components/screens/InstantOnboarding'
import { useTranslationFunction } from '../i18n'
import { useCreateChatByEmail } from '../main-screen/chatActions'
import { mailtoMessageText, parseMailto, processQrText, routeLink, ScanContext } from '../qr'
import { useAlertDialog, useConfirmationDialog } from './dialog'
import { useSecureJoin } from './useSecureJoin'
import type { AccountId } from '../backend/generated'
import { services } from '../services'

const log = getLogger('renderer/hooks/useProcessQr')

const MailtoDialog = lazyDialog(() => import('../dialogs/MailtoDialog').then(m => m.default))
const ProxyConfiguration = lazyDialog(() => import('../dialogs/proxy/ProxyConfiguration').then(m => m.default))
const TransportsDialog = lazyDialog(() => import('../dialogs/transports/TransportsDialog').then(m => m.default))
const ReceiveBackupProgressDialog = lazyDialog(() => import('../dialogs/backup/ReceiveBackupProgressDialog').then(m => m.default))

export function useOpenMailtoLink() {
  const tx = useTranslationFunction()
  const alert = useAlertDialog()
  const { openDialog } = useDialog()
  const createChatByEmail = useCreateChatByEmail()
  return useCallback(
    async (accountId: AccountId, text: string) => {
      try {
        const parsed = parseMailto(text)
        const message = mailtoMessageText(parsed)
        if (parsed.to) {
          const chatId = await createChatByEmail(accountId, parsed.to)
          if (chatId && message) createDraftMessage(accountId, chatId, message)
          else if (chatId) services.openChat?.(accountId, chatId)
        } else if (message) {
          openDialog(MailtoDialog, { messageText: message })
        }
      } catch (error) {
        log.error('mailto decoding error', error)
        await alert(tx('mailto_link_could_not_be_decoded', text))
      }
    },
    [tx, alert, openDialog, createChatByEmail],
  )
}

export function useOpenNonMailtoLinkSafely() {
  const tx = useTranslationFunction()
  const confirm = useConfirmationDialog()
  return useCallback(
    async (link: string) => {
      // a link the desktop has no browser for is offered for copying, as one no browser takes
      if (routeLink(link) === 'browser' && !(await runtime.openLink(link))) return
      const yes = await confirm({
        message: tx('ask_copy_unopenable_link_to_clipboard', link),
        confirmLabel: tx('menu_copy_link_to_clipboard'),
        cancelLabel: tx('no'),
      })
      if (yes) await runtime.writeClipboardText(link)
    },
    [tx, confirm],
  )
}

export function useOpenLinkSafely() {
  const openMailto = useOpenMailtoLink()
  const openOther = useOpenNonMailtoLinkSafely()
  return useCallback(
    (accountId: AccountId, link: string) => (routeLink(link) === 'mailto' ? openMailto(accountId, link) : openOther(link)),
    [openMailto, openOther],
  )
}

export function useProcessQr() {
  const tx = useTranslationFunction()
  const alert = useAlertDialog()
  const confirm = useConfirmationDialog()
  const { openDialog } = useDialog()
  const secureJoin = useSecureJoin()
  const openMailto = useOpenMailtoLink()
  const onboarding = useInstantOnboardingIfProvided()
  const addTransport = useAddTransportDialog()

  return useCallback(
    (accountId: AccountId, text: string, context: ScanContext = ScanContext.DEFAULT, callback?: () => void) =>
      processQrText(
        {
          tx,
          processQr: backend.processQr,
          isConfigured: a => BackendRemote.rpc.isConfigured(a),
          getConfig: (a, k) => BackendRemote.rpc.getConfig(a, k),
          getContactName: async (a, c) => (await BackendRemote.rpc.getContact(a, c)).displayName,
          setConfigFromQr: async (a, t) => void (await BackendRemote.rpc.setConfigFromQr(a, t)),
          alert,
          confirm,
          openMailto,
          secureJoin: (a, s) => secureJoin(a, s),
          openChat: (a, c) => services.openChat?.(a, c),
          startInstantOnboarding: async (a, scanned) => {
            if (await BackendRemote.rpc.isConfigured(a)) {
              throw new Error('Instant onboarding can not be started on already configured account')
            }
            const { qr } = scanned
            let question: string | null = null
            if (qr.kind === 'askVerifyGroup') question = tx('instant_onboarding_confirm_group', qr.grpname)
            else if (qr.kind === 'askVerifyContact' && qr.contact_id !== null) {
              const contact = await BackendRemote.rpc.getContact(a, qr.contact_id)
              question = tx('instant_onboarding_confirm_contact', contact.displayName)
            } else if (qr.kind === 'askJoinBroadcast') question = tx('instant_onboarding_confirm_channel', qr.name)
            if (question && !(await confirm({ message: question, confirmLabel: tx('ok') }))) return
            if (!onboarding) throw new Error('instant onboarding is not available here')
            onboarding.startInstantOnboardingFlow(scanned)
          },
          openAddTransport: addTransport,
          openTransports: a => openDialog(TransportsDialog, { accountId: a }),
          openReceiveBackup: t => openDialog(ReceiveBackupProgressDialog, { QrWithToken: t }),
          openProxy: (a, url) => openDialog(ProxyConfiguration, { accountId: a, configured: true, newProxyUrl: url }),
          openCopyContent: (message, content) => openDialog(CopyContentAlertDialog, { message, content }),
          log,
        },
        accountId,
        text,
        context,
        callback,
      ),
    [tx, alert, confirm, openDialog, secureJoin, openMailto, onboarding, addTransport],
  )
}
