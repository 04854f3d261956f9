import mime from 'mime/lite'

const IMAGE = new Set([
  'image/bmp', 'image/gif', 'image/jpeg', 'image/jpg', 'image/svg+xml', 'image/webp', 'image/x-xbitmap',
  'image/vnd.microsoft.icon', 'image/ico', 'image/icon', 'image/x-icon', 'image/apng', 'image/png', 'image/x',
])
const VIDEO = new Set(['video/mp4', 'video/ogg', 'video/webm', 'video/quicktime'])

export const isImage = (type: string | null | undefined) => !!type && IMAGE.has(type.toLowerCase())
export const isVideo = (type: string | null | undefined) => !!type && VIDEO.has(type.toLowerCase())
export const isAudio = (type: string | null | undefined) => !!type && type.toLowerCase().startsWith('audio/')
export const isDisplayableByFullscreenMedia = (type: string | null | undefined) => isImage(type) || isVideo(type) || isAudio(type)
export const isGenericAttachment = (type: string | null | undefined) => !isDisplayableByFullscreenMedia(type)

/** The extension shown on a file badge: from the name, else from the type. */
export function getExtension(fileName: string | null | undefined, fileMime: string | null | undefined): string {
  if (fileName) {
    const dot = fileName.lastIndexOf('.')
    if (dot !== -1 && dot < fileName.length - 1) return fileName.slice(dot + 1)
  }
  if (!fileMime || fileMime === 'application/octet-stream') return ''
  return mime.getExtension(fileMime) ?? ''
}

export const IMAGE_MIN_WIDTH = 200
export const IMAGE_MIN_HEIGHT = 50
export const IMAGE_MAX_LANDSCAPE_WIDTH = 450
export const IMAGE_MAX_PORTRAIT_HEIGHT = 450
export const STICKER_HEIGHT = 200

/** The height fixed before an image loads so the list does not jump; null when unknown. */
export function imageHeight(width: number, height: number, sticker = false): number | null {
  if (sticker) return STICKER_HEIGHT
  if (!width || !height) return null
  if (height > width) {
    let h = Math.min(height, IMAGE_MAX_PORTRAIT_HEIGHT)
    if (h < IMAGE_MAX_PORTRAIT_HEIGHT && (h / height) * width < IMAGE_MIN_WIDTH) h = (height / width) * IMAGE_MIN_WIDTH
    return h
  }
  let h = Math.min(height, (IMAGE_MAX_LANDSCAPE_WIDTH / width) * height)
  if ((h / height) * width < IMAGE_MIN_WIDTH) h = (height / width) * IMAGE_MIN_WIDTH
  return Math.max(h, IMAGE_MIN_HEIGHT)
}

/**
 * The width beside that height: with both, a bubble narrower than the picture scales it down
 * whole instead of cutting its sides off. Within the bounds a picture is never wider than.
 */
export function imageWidth(width: number, height: number, shownHeight: number | null): number | null {
  if (shownHeight === null || !width || !height) return null
  return Math.min(Math.max((shownHeight / height) * width, IMAGE_MIN_WIDTH), IMAGE_MAX_LANDSCAPE_WIDTH)
}

// Files the system would run rather than show: they never open from a message.
const RUNNABLE_EXTENSIONS = new Set(['desktop', 'sh', 'run', 'appimage', 'jar', 'exe', 'msi', 'bat', 'deb'])
const RUNNABLE_TYPES = new Set([
  'application/x-desktop',
  'application/x-shellscript',
  'application/x-sh',
  'text/x-shellscript',
  'application/x-executable',
  'application/x-msdownload',
  'application/java-archive',
  'application/x-java-archive',
  'application/vnd.appimage',
  'application/x-msi',
  'application/x-debian-package',
  'application/vnd.debian.binary-package',
])

// what a person reads as the extension counts: invisible characters and a trailing dot or
// blank do not make "setup.exe" something else
const INVISIBLE = /\p{Cf}/gu
const TRAILING = /[\s.]+$/u

export function isRunnableFile(fileName: string | null | undefined, fileMime: string | null | undefined): boolean {
  const name = (fileName ?? '').replace(INVISIBLE, '').replace(TRAILING, '').toLowerCase()
  const dot = name.lastIndexOf('.')
  if (dot !== -1 && RUNNABLE_EXTENSIONS.has(name.slice(dot + 1))) return true
  const type = (fileMime ?? '').toLowerCase().split(';')[0].trim()
  if (RUNNABLE_TYPES.has(type)) return true
  return /\/(x-)?(desktop|shellscript|executable|msdownload|java-archive|vnd\.appimage)$/.test(type)
}
