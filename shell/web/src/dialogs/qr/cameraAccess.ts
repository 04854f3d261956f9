import { runtime } from '../../../runtime/runtime'
import { getLogger } from '../../../shared/logger'
import { errorMessage } from './imageScan'

const log = getLogger('renderer/dialogs/qr/cameraAccess')

/** The runtime's camera permission; a refusal throws, a check the platform lacks does not. */
export async function ensureCameraAccess() {
  let status: string
  try {
    status = await runtime.checkMediaAccess('camera')
  } catch (error) {
    if (errorMessage(error) !== 'UnsupportedPlatform') log.warn('could not check the camera permission', error)
    return
  }
  if (status === 'not-determined') {
    if (!(await runtime.askForMediaAccess('camera'))) throw new Error('camera access was refused')
  } else if (status !== 'granted' && status !== 'unknown') {
    throw new Error('camera access: ' + status)
  }
}
