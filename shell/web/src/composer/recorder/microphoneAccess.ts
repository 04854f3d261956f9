import { runtime } from '../../../runtime/runtime'

/** Whether the microphone may be used: asks when the system has not decided yet. Throws when the check fails. */
export async function microphoneAccess(): Promise<boolean> {
  const status = await runtime.checkMediaAccess('microphone')
  if (status === 'denied') return false
  if (status === 'not-determined') return Boolean(await runtime.askForMediaAccess('microphone'))
  // granted, or a state the platform leaves to the engine's own request
  return true
}
