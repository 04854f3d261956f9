// The QR reader's pieces without a browser: the decoder worker's client (one image at a time,
// the pixels moved, nothing heard after the end), reading a code from the clipboard, and the
// camera permission.
import { describe, expect, test, vi } from 'vitest'
import { logged } from './setup'

const media = vi.hoisted(() => ({ check: async (): Promise<string> => 'granted', ask: async (): Promise<boolean | undefined> => true, asked: 0 }))
vi.mock('../runtime/runtime', () => ({
  runtime: {
    checkMediaAccess: () => media.check(),
    askForMediaAccess: () => {
      media.asked++
      return media.ask()
    },
  },
}))

const { QrDecoder } = await import('../src/dialogs/qr/QrDecoder')
const { scanClipboard, scanImage } = await import('../src/dialogs/qr/imageScan')
const { ensureCameraAccess } = await import('../src/dialogs/qr/cameraAccess')
type ClipboardScan = import('../src/dialogs/qr/imageScan').ClipboardScan
type QrDecoder = import('../src/dialogs/qr/QrDecoder').QrDecoder

class FakeWorker {
  static last: FakeWorker
  onmessage: ((event: { data: unknown }) => void) | null = null
  onerror: ((event: { message: string; preventDefault: () => void }) => void) | null = null
  sent: { message: any; transfer: Transferable[] }[] = []
  terminated = false
  constructor(readonly url: string | URL) {
    FakeWorker.last = this
  }
  postMessage(message: any, transfer: Transferable[]) {
    this.sent.push({ message, transfer })
  }
  terminate() {
    this.terminated = true
  }
  answer(data: unknown) {
    this.onmessage?.({ data })
  }
}
vi.stubGlobal('Worker', FakeWorker)

const image = () => ({ data: new Uint8ClampedArray(16), width: 2, height: 2 }) as unknown as ImageData

describe('decoder client', () => {
  test('one image at a time, its buffer handed over; the answer settles the call', async () => {
    const decoder = new QrDecoder('qr-decoder.js')
    const worker = FakeWorker.last
    const frame = image()
    const first = decoder.decode(frame)
    expect(worker.sent[0].message).toEqual({ data: frame.data.buffer, width: 2, height: 2 })
    expect(worker.sent[0].transfer).toEqual([frame.data.buffer])
    await expect(decoder.decode(image())).rejects.toThrow('the QR decoder is still busy')
    expect(worker.sent).toHaveLength(1)
    worker.answer('hello')
    await expect(first).resolves.toBe('hello')
    const second = decoder.decode(image())
    worker.answer(null)
    await expect(second).resolves.toBeNull()
  })

  test('a worker failure rejects the waiting call and frees the decoder', async () => {
    const decoder = new QrDecoder('qr-decoder.js')
    const pending = decoder.decode(image())
    FakeWorker.last.onerror?.({ message: 'out of memory', preventDefault: () => {} })
    await expect(pending).rejects.toThrow('out of memory')
    expect(decoder.busy).toBe(false)
  })

  test('after the end an answer in flight is never delivered', async () => {
    const decoder = new QrDecoder('qr-decoder.js')
    const worker = FakeWorker.last
    const settled = vi.fn()
    void decoder.decode(image()).then(settled, settled)
    decoder.terminate()
    expect(worker.terminated).toBe(true)
    worker.answer('late')
    await new Promise(r => setTimeout(r, 0))
    expect(settled).not.toHaveBeenCalled()
  })
})

describe('clipboard', () => {
  function deps(over: Partial<ClipboardScan>) {
    const states: boolean[] = []
    const d: ClipboardScan = {
      readImage: async () => null,
      readText: async () => '',
      scanImage: async () => 'from image',
      setProcessing: p => states.push(p),
      warn: vi.fn(),
      ...over,
    }
    return { d, states }
  }

  test.each<[string, Partial<ClipboardScan>, string]>([
    ['text with spaces and line breaks around it', { readText: async () => ' \n\thttps://i.avelin.chat/#AB&a=x \r\n' }, 'https://i.avelin.chat/#AB&a=x'],
    ['an image before any text', { readImage: async () => 'data:image/png;base64,AA', readText: async () => 'ignored' }, 'from image'],
    ['text when the image cannot be read', { readImage: () => Promise.reject(new Error('no access')), readText: async () => 'text' }, 'text'],
  ])('%s', async (_name, over, expected) => {
    const { d, states } = deps(over)
    await expect(scanClipboard(d)).resolves.toBe(expected)
    expect(states).toEqual([true, false])
  })

  test.each<[string, Partial<ClipboardScan>, string]>([
    ['empty text', { readText: async () => '' }, 'no data in clipboard'],
    ['only white space', { readText: async () => ' \n ' }, 'no data in clipboard'],
    ['an image without a code', { readImage: async () => 'data:x', scanImage: () => Promise.reject(new Error('no data in image')) }, 'no data in image'],
  ])('%s is an error', async (_name, over, message) => {
    const { d, states } = deps(over)
    await expect(scanClipboard(d)).rejects.toThrow(message)
    expect(states).toEqual([true, false])
  })

  test('a picture whose decoder finds nothing is "no data in image"', async () => {
    const decoder = { decode: async () => null } as unknown as QrDecoder
    await expect(scanImage(decoder, 'data:x', async () => image())).rejects.toThrow('no data in image')
  })
})

describe('camera permission', () => {
  test.each<[string, () => Promise<string>, boolean | undefined, string | null, number, boolean]>([
    ['granted', async () => 'granted', undefined, null, 0, false],
    ['unknown', async () => 'unknown', undefined, null, 0, false],
    ['asked and given', async () => 'not-determined', true, null, 1, false],
    ['asked and refused', async () => 'not-determined', false, 'camera access was refused', 1, false],
    ['denied', async () => 'denied', undefined, 'camera access: denied', 0, false],
    ['restricted', async () => 'restricted', undefined, 'camera access: restricted', 0, false],
    ['a platform without the check', () => Promise.reject(new Error('UnsupportedPlatform')), undefined, null, 0, false],
    ['a failing check', () => Promise.reject(new Error('no shell')), undefined, null, 0, true],
  ])('%s', async (_name, check, answer, error, asked, warned) => {
    media.check = check
    media.ask = async () => answer
    media.asked = 0
    if (error) await expect(ensureCameraAccess()).rejects.toThrow(error)
    else await expect(ensureCameraAccess()).resolves.toBeUndefined()
    expect(media.asked).toBe(asked)
    expect(logged.some(l => l.level === 'WARNING')).toBe(warned)
  })
})
