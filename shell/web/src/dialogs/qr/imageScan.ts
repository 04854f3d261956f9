// Reading a code from a still picture: a pasted image or a chosen file, as a data URL.
import type { QrDecoder } from './QrDecoder'

export const NO_DATA_IN_IMAGE = 'no data in image'
export const NO_DATA_IN_CLIPBOARD = 'no data in clipboard'

/** The picture's pixels at its own size. */
export async function imagePixels(dataUrl: string): Promise<ImageData> {
  const image = new Image()
  image.src = dataUrl
  await image.decode()
  const canvas = document.createElement('canvas')
  canvas.width = image.naturalWidth
  canvas.height = image.naturalHeight
  const context = canvas.getContext('2d', { willReadFrequently: true })
  if (!context) throw new Error('no 2d canvas')
  context.drawImage(image, 0, 0)
  return context.getImageData(0, 0, canvas.width, canvas.height)
}

export async function scanImage(decoder: QrDecoder, dataUrl: string, pixels = imagePixels): Promise<string> {
  const text = await decoder.decode(await pixels(dataUrl))
  if (!text) throw new Error(NO_DATA_IN_IMAGE)
  return text
}

export function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => resolve(String(reader.result))
    reader.onerror = () => reject(reader.error ?? new Error('the file could not be read'))
    reader.readAsDataURL(file)
  })
}

export type ClipboardScan = {
  readImage: () => Promise<string | null>
  readText: () => Promise<string>
  scanImage: (dataUrl: string) => Promise<string>
  /** true while a pasted image is being decoded */
  setProcessing: (processing: boolean) => void
  warn: (...args: unknown[]) => void
}

/** The clipboard's code: an image is decoded, else its text is taken without surrounding white space. */
export async function scanClipboard(deps: ClipboardScan): Promise<string> {
  deps.setProcessing(true)
  let image: string | null = null
  try {
    image = await deps.readImage()
  } catch (error) {
    deps.warn('could not read an image from the clipboard', error)
  }
  if (image) {
    try {
      return await deps.scanImage(image)
    } finally {
      deps.setProcessing(false)
    }
  }
  deps.setProcessing(false)
  const text = (await deps.readText()).trim()
  if (!text) throw new Error(NO_DATA_IN_CLIPBOARD)
  return text
}

/** An error as the text the reader reports. */
export function errorMessage(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return String(error)
}
