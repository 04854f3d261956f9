import React, { useState } from 'react'
import { avatarInitial } from '../../shared/util'
import { useTranslationFunction } from '../i18n'
import ImageSelector from './imageSelector/ImageSelector'
import { useCroppedImageChange } from './imageCropper/useCropImage'
import type { AccountId } from '../backend/generated'

/** An image state with set and unset; empty text is no image. */
export function useGroupImage(initial: string | null | undefined) {
  const [image, setImage] = useState(initial ?? '')
  return { image, setImage, unset: () => setImage('') }
}

/** The image control of a group or channel: initials of its name on its colour. */
export function GroupImageSelector({ accountId, image, setImage, name, color }: { accountId: AccountId; image: string; setImage: (path: string) => void; name: string; color: string }) {
  const tx = useTranslationFunction()
  const onChange = useCroppedImageChange(accountId, setImage)
  return (
    <ImageSelector
      color={color}
      filePath={image || null}
      initials={avatarInitial(name)}
      lastUsedSlot="last_directory:group_image"
      onChange={onChange}
      titleLabel={tx('select_group_image_desktop')}
      selectLabel={tx('change_group_image')}
      removeLabel={tx('remove_group_image')}
    />
  )
}
