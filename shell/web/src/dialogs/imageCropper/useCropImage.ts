import { useCallback } from 'react'
import { getLogger } from '../../../shared/logger'
import { BackendRemote } from '../../backend-com'
import { useDialog } from '../../components/DialogStack'
import { useAlertDialog } from '../../hooks/dialog'
import { useTranslationFunction } from '../../i18n'
import ImageCropper from './ImageCropper'
import { unknownErrorToString } from '../../contacts/errors'
import type { AccountId } from '../../backend/generated'

const log = getLogger('renderer/dialogs/image-cropper')

/**
 * The change handler of a profile or group image selector: a chosen picture is copied into
 * the account's blobs and cut to a round 256 px image, which is set once the user saves it;
 * removing sets no image (empty text).
 */
export function useCroppedImageChange(accountId: AccountId, setImage: (path: string) => void) {
  const { openDialog } = useDialog()
  const alert = useAlertDialog()
  const tx = useTranslationFunction()
  return useCallback(
    (file: string | null) => {
      if (!file) {
        setImage('')
        return
      }
      BackendRemote.rpc.copyToBlobDir(accountId, file).then(
        filepath => openDialog(ImageCropper, { filepath, shape: 'circle', desiredWidth: 256, desiredHeight: 256, onResult: setImage, onCancel: () => {} }),
        async error => {
          log.error('copying the chosen image failed', error)
          await alert(tx('error_x', unknownErrorToString(error)))
        },
      )
    },
    [accountId, setImage, openDialog, alert, tx],
  )
}
