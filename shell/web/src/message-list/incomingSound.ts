import { getLogger } from '../../shared/logger'
import { SettingsStoreInstance } from '../stores'
import { shouldShowOSNotificationForCurrentChat } from '../system-integration/index'
import { acquirePlayableAddress, needsPlayableAddress } from '../message/playableMedia'

const log = getLogger('renderer/message-list/sound')

// one element for the whole page: a new arrival restarts it rather than overlapping it
let incomingSound: Promise<HTMLAudioElement> | null = null

function incomingSoundElement(): Promise<HTMLAudioElement> {
  incomingSound ??= (async () => {
    const url = new URL('./audio/sound_in.wav', document.baseURI).href
    // the program's player cannot read the page's own scheme: the sound is kept in an address it reads
    return new Audio(needsPlayableAddress(url) ? await acquirePlayableAddress(url) : url)
  })()
  return incomingSound
}

/** The sound of a message arriving in the open chat, unless a desktop notification tells of it. */
export function playIncomingMessageSound(): void {
  if (shouldShowOSNotificationForCurrentChat()) return
  void incomingSoundElement().then(sound => {
    const volume = SettingsStoreInstance.state?.desktopSettings.inChatSoundsVolume
    // 0 is a volume too: it mutes the sound
    if (typeof volume === 'number') sound.volume = Math.min(1, Math.max(0, volume))
    sound.currentTime = 0
    sound.play().catch(error => log.warn('the incoming-message sound did not play', error))
  })
}
