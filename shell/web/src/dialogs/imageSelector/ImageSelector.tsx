import React, { useContext } from 'react'
import { runtime } from '../../../runtime/runtime'
import Icon from '../../components/Icon'
import { unknownErrorToString } from '../../contacts/errors'
import { ScreenContext } from '../../contexts'
import { useTranslationFunction } from '../../i18n'
import { rememberLastUsedPath, type LastDirectorySlot } from '../../stores/lastUsedPath'
import LargeProfileImage from './LargeProfileImage'

const folderOf = (file: string) => file.replace(/[/\\][^/\\]*$/, '')

/** The picture of a profile or group with one round button: choose a file, or remove the picture. */
export default function ImageSelector({
  color,
  filePath,
  initials,
  lastUsedSlot,
  onChange,
  removeLabel,
  selectLabel,
  titleLabel,
}: {
  color: string
  filePath: string | null
  initials: string
  lastUsedSlot: LastDirectorySlot
  onChange: (path: string | null) => void
  removeLabel?: string
  selectLabel?: string
  titleLabel?: string
}) {
  const tx = useTranslationFunction()
  const { userFeedback } = useContext(ScreenContext)
  const select = async () => {
    const { defaultPath, setLastPath } = await rememberLastUsedPath(lastUsedSlot, name => runtime.getAppPath(name))
    const [file] = await runtime.showOpenFileDialog({
      title: titleLabel ?? tx('select_your_new_profile_image'),
      filters: [{ name: tx('images'), extensions: ['jpg', 'png', 'gif', 'jpeg', 'webp'] }],
      properties: ['openFile'],
      defaultPath,
    })
    if (!file) return
    setLastPath(folderOf(file))
    onChange(file)
  }
  const label = filePath ? (removeLabel ?? tx('profile_image_delete')) : (selectLabel ?? tx('profile_image_select'))
  return (
    <div className="image-selector" data-testid="image-selector">
      <LargeProfileImage color={color} imagePath={filePath} initials={initials} />
      <button
        type="button"
        className="image-selector-button"
        aria-label={label}
        title={label}
        onClick={filePath ? () => onChange(null) : () => void select().catch(error => userFeedback({ type: 'error', text: unknownErrorToString(error) }))}
        data-testid={filePath ? 'image-remove' : 'image-select'}
      >
        <Icon icon={filePath ? 'cross' : 'image'} size={20} />
      </button>
    </div>
  )
}
