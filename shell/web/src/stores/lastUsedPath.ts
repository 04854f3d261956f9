import type { RuntimeAppPath } from '../../runtime/types'

export const LAST_DIRECTORY_SLOTS = {
  'last_directory:attachment': 'home',
  'last_directory:profile_image': 'pictures',
  'last_directory:group_image': 'pictures',
  'last_directory:backup': 'downloads',
  'last_directory:background_image': 'pictures',
  'last_directory:keys_import': 'downloads',
  'last_directory:keys_export': 'downloads',
} as const satisfies Record<string, RuntimeAppPath>

export type LastDirectorySlot = keyof typeof LAST_DIRECTORY_SLOTS

/** The folder a file dialog offers; remembered for the session, not across restarts. */
export async function rememberLastUsedPath(
  slot: LastDirectorySlot,
  getAppPath: (name: RuntimeAppPath) => Promise<string>,
  storage: Storage = sessionStorage,
): Promise<{ defaultPath: string; setLastPath: (folder: string) => void }> {
  const fallback = await getAppPath(LAST_DIRECTORY_SLOTS[slot])
  const defaultPath = storage.getItem(slot) ?? fallback
  return {
    defaultPath,
    setLastPath: folder => {
      if (folder !== fallback) storage.setItem(slot, folder)
    },
  }
}
