import { getLogger } from '../../shared/logger'
import { SettingsStoreInstance } from '../stores'
import { shouldShowOSNotificationForCurrentChat } from '../system-integration/index'

const log = getLogger('renderer/message-list/sound')

// one element for the whole page: a new arrival restarts it rather than overlapping it
let incomingSound: HTMLAudioElement | null = null

/** The sound of a message arriving in the open chat, unless a desktop notification tells of it. */
export function playIncomingMessageSound(): void {
  if (shouldShowOSNotificationForCurrentChat()) return
  incomingSound ??= new Audio('./audio/sound_in.wav')
  const volume = SettingsStoreInstance.state?.desktopSettings.inChatSoundsVolume
  // 0 is a volume too: it mutes the sound
  if (typeof volume === 'number') incomingSound.volume = Math.min(1, Math.max(0, volume))
  incomingSound.currentTime = 0
  incomingSound.play().catch(error => log.warn('the incoming-message sound did not play', error))
}
