import React, { useContext, useEffect, useMemo, useRef, useState } from 'react'
import { runtime } from '../../runtime/runtime'
import { getLogger } from '../../shared/logger'
import { throttle } from '../../shared/util'
import { BackendRemote, onAVEvent } from '../backend-com'
import type { Message, AccountId, ChatId } from '../backend/generated'
import { useWebxdcMessageSentListener } from '../chat/webxdcSent'
import { ScreenContext } from '../contexts'
import { useTranslationFunction } from '../i18n'
import { openWebxdc } from '../message/messageFunctions'
import { useRecentAppInfo } from './data'

const log = getLogger('renderer/main-screen/recent-apps')

// rapid chat switching (holding Ctrl+PageDown) must not start a fetch per chat passed
const RECENT_APPS_THROTTLE_MS = 50

/** The app messages of a chat, the most recently updated first, as many as `count`. */
async function fetchRecentApps(accountId: AccountId, chatId: ChatId, count: number): Promise<Message[]> {
  const ids = (await BackendRemote.rpc.getChatMedia(accountId, chatId, 'Webxdc', null, null)).reverse().slice(0, count)
  if (ids.length === 0) return []
  const loaded = await BackendRemote.rpc.getMessages(accountId, ids)
  return ids.flatMap(id => {
    const m = loaded[id]
    return m?.kind === 'message' ? [m] : []
  })
}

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
  const [apps, setApps] = useState<{ key: string; messages: Message[] }>({ key: '', messages: [] })
  const key = `${accountId}:${chatId}:${smallScreenMode}`
  // an answer for a chat left meanwhile is dropped
  const latestKey = useRef(key)
  latestKey.current = key
  // one throttle for the life of the header, so that it spans chat switches
  const fetchThrottled = useMemo(
    () =>
      throttle((a: number, c: number, count: number, forKey: string) => {
        fetchRecentApps(a, c, count).then(
          messages => latestKey.current === forKey && setApps({ key: forKey, messages }),
          error => log.error('Failed to fetch last used apps', error),
        )
      }, RECENT_APPS_THROTTLE_MS),
    [],
  )
  useEffect(() => () => fetchThrottled.cancel(), [fetchThrottled])
  const count = smallScreenMode ? 1 : 3
  const refetch = () => fetchThrottled(accountId, chatId, count, key)
  useEffect(() => fetchThrottled(accountId, chatId, count, key), [fetchThrottled, accountId, chatId, count, key])
  useWebxdcMessageSentListener(accountId, chatId, refetch)
  useEffect(
    () => onAVEvent(accountId, 'WebxdcInstanceDeleted', () => fetchThrottled(accountId, chatId, count, key)),
    [fetchThrottled, accountId, chatId, count, key],
  )
  const shown = apps.key === key ? apps.messages : []
  if (shown.length === 0) return null
  return (
    <div className="recent-apps" role="region" aria-label={tx('webxdc_apps')}>
      {shown.map(m => (
        <RecentAppButton key={m.id} accountId={accountId} message={m} />
      ))}
    </div>
  )
}
