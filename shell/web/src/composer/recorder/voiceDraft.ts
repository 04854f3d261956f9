import { runtime } from '../../../runtime/runtime'
import { blobToBase64 } from '../blobToBase64'
import type { Viewtype } from '../../backend/generated'

const NAME_CHARS = '0123456789abcdefghijklmnopqrstuvwxyz'

/** 8 random base-36 characters and ".mp3". */
export function voiceFileName(): string {
  return [...crypto.getRandomValues(new Uint8Array(8))].map(b => NAME_CHARS[b % 36]).join('') + '.mp3'
}

/** Writes the recorded MP3 as a temporary file and adds it to the draft as a voice message. */
export async function addVoiceToDraft(mp3: Blob, addFile: (path: string, name: string, viewType: Viewtype) => Promise<void>): Promise<void> {
  const name = voiceFileName()
  const path = await runtime.writeTempFileFromBase64(name, await blobToBase64(mp3))
  try {
    await addFile(path, name, 'Voice')
  } finally {
    // the stored draft holds its own copy
    await runtime.removeTempFile(path)
  }
}
