import React, { useContext } from 'react'
import { runtime } from '../../runtime/runtime'
import { getLogger } from '../../shared/logger'
import type { Message, AccountId, ChatId } from '../backend/generated'
import { ScreenContext } from '../contexts'
import { useTranslationFunction } from '../i18n'
import { openWebxdc } from '../message/messageFunctions'
import { useRecentAppInfo, useRecentApps } from './data'

const log = getLogger('renderer/main-screen/recent-apps')

function RecentAppButton({ accountId, message }: { accountId: AccountId; message: Message }) {
  const tx = useTranslationFunction()
  const info = useRecentAppInfo(accountId, message.id)
  const name = info === 'loading' ? tx('loading') : info === 'failed' ? 'Unknown App' : info.name
  return (
    <button
      type="button"
      className="header-button recent-app"
      aria-label={name}
      title={name}
      data-testid="recent-app"
      data-message-id={message.id}
      onClick={() => void openWebxdc(accountId, message, typeof info === 'object' ? info : undefined).catch(error => log.error('could not open the app', error))}
    >
      <img src={runtime.getWebxdcIconURL(accountId, message.id)} alt="" onContextMenu={e => e.preventDefault()} />
    </button>
  )
}

/** The apps last used in the open chat, for opening them straight from the header. */
export default function RecentApps({ accountId, chatId }: { accountId: AccountId; chatId: ChatId }) {
  const tx = useTranslationFunction()
  const { smallScreenMode } = useContext(ScreenContext)
  const shown = useRecentApps(accountId, chatId, smallScreenMode ? 1 : 3)
  if (shown.length === 0) return null
  return (
    <div className="recent-apps" role="region" aria-label={tx('webxdc_apps')}>
      {shown.map(m => (
        <RecentAppButton key={m.id} accountId={accountId} message={m} />
      ))}
    </div>
  )
}
