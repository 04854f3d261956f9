import React, { useState } from 'react'
import { runtime } from '../../runtime/runtime'
import { BackendRemote } from '../backend-com'
import { Avatar } from '../components/shared'
import { useTranslationFunction } from '../i18n'
import { rememberLastUsedPath, type LastDirectorySlot } from '../stores/lastUsedPath'

const IMAGE_FILTER = [{ name: 'Images', extensions: ['jpg', 'png', 'gif', 'webp'] }]

/** An image state with set and unset; empty text is no image. */
export function useGroupImage(initial: string | null | undefined) {
  const [image, setImage] = useState(initial ?? '')
  return { image, setImage, unset: () => setImage('') }
}

/** Lets the user pick an image file; it is copied into the account's blobs. Empty when none. */
export async function chooseImage(accountId: number, title: string, slot: LastDirectorySlot): Promise<string> {
  const { defaultPath, setLastPath } = await rememberLastUsedPath(slot, name => runtime.getAppPath(name))
  const [file] = await runtime.showOpenFileDialog({ title, filters: IMAGE_FILTER, properties: ['openFile'], defaultPath })
  if (!file) return ''
  setLastPath(file.replace(/[/\\][^/\\]*$/, ''))
  return BackendRemote.rpc.copyToBlobDir(accountId, file)
}

/** The avatar with buttons to choose and to remove the image. */
export function ImageSelectorControl({
  accountId,
  image,
  setImage,
  name,
  address,
  color,
  slot,
  dialogTitle,
  selectLabel,
  removeLabel,
}: {
  accountId: number
  image: string
  setImage: (path: string) => void
  name: string
  address?: string
  color: string
  slot: LastDirectorySlot
  dialogTitle: string
  selectLabel: string
  removeLabel: string
}) {
  const choose = async () => {
    const path = await chooseImage(accountId, dialogTitle, slot)
    if (path) setImage(path)
  }
  return (
    <div className="image-selector-control" data-testid="image-selector">
      <Avatar avatarPath={image || null} color={color} displayName={name} address={address} className="large" />
      <div className="image-selector-buttons">
        <button type="button" className="av-button" onClick={() => void choose()} data-testid="image-select">
          {selectLabel}
        </button>
        {image && (
          <button type="button" className="av-button" onClick={() => setImage('')} data-testid="image-remove">
            {removeLabel}
          </button>
        )}
      </div>
    </div>
  )
}

/** The image control of a group or channel: initials of its name on its colour. */
export function GroupImageSelector({ accountId, image, setImage, name, color }: { accountId: number; image: string; setImage: (path: string) => void; name: string; color: string }) {
  const tx = useTranslationFunction()
  return (
    <ImageSelectorControl
      accountId={accountId}
      image={image}
      setImage={setImage}
      name={name}
      color={color}
      slot="last_directory:group_image"
      dialogTitle={tx('select_group_image_desktop')}
      selectLabel={tx('change_group_image')}
      removeLabel={tx('remove_group_image')}
    />
  )
}
