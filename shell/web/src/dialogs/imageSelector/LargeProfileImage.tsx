import React, { useLayoutEffect, useRef } from 'react'
import { runtime } from '../../../runtime/runtime'
import { useDialog } from '../../components/DialogStack'
import Icon from '../../components/Icon'
import { FullscreenAvatar } from '..'
import { useTranslationFunction } from '../../i18n'

/** A profile picture of a profile or group form; without one, the initials on the colour. */
export default function LargeProfileImage({ color, imagePath, initials, disableFullscreen }: { color: string; imagePath?: string | null; initials: string; disableFullscreen?: boolean }) {
  const tx = useTranslationFunction()
  const { openDialog } = useDialog()
  const ref = useRef<HTMLDivElement>(null)
  useLayoutEffect(() => ref.current!.style.setProperty('--avatar-color', color), [color])
  let content: React.ReactNode
  if (imagePath) {
    const img = <img className="content" src={runtime.transformBlobURL(imagePath)} alt={tx('pref_profile_photo')} data-testid="large-profile-image" />
    content = disableFullscreen ? (
      img
    ) : (
      <button type="button" className="av-avatar-button" onClick={() => openDialog(FullscreenAvatar, { imagePath })}>
        {img}
      </button>
    )
  } else {
    content = (
      <span className="content initial" aria-hidden="true">
        {initials || <Icon icon="person" size={70} />}
      </span>
    )
  }
  return (
    <div ref={ref} className="av-avatar large-profile-image">
      {content}
    </div>
  )
}
