// The page's side of one decoder worker. It takes one image at a time: the caller waits for
// the answer before sending the next, and the pixel buffer moves to the worker uncopied.

export type DecodeRequest = { data: ArrayBuffer; width: number; height: number }

/** Where the bundle puts the worker, beside the page. */
export const DECODER_URL = './qr-decoder.js'

type Pending = { resolve: (text: string | null) => void; reject: (error: Error) => void }

export class QrDecoder {
  private worker: Worker
  private pending: Pending | null = null

  constructor(url: string | URL = new URL(DECODER_URL, document.baseURI)) {
    this.worker = new Worker(url)
    this.worker.onmessage = (event: MessageEvent<string | null>) => this.settle(p => p.resolve(event.data))
    this.worker.onerror = event => {
      event.preventDefault()
      this.settle(p => p.reject(new Error(event.message || 'the QR decoder failed')))
    }
  }

  get busy(): boolean {
    return this.pending !== null
  }

  /** The code's text, or null when the image holds none. */
  decode(image: ImageData): Promise<string | null> {
    if (this.pending) return Promise.reject(new Error('the QR decoder is still busy'))
    return new Promise((resolve, reject) => {
      this.pending = { resolve, reject }
      const buffer = image.data.buffer as ArrayBuffer
      const request: DecodeRequest = { data: buffer, width: image.width, height: image.height }
      this.worker.postMessage(request, [buffer])
    })
  }

  /** Ends the worker; an answer still awaited never comes, so a closed reader hears nothing. */
  terminate(): void {
    this.worker.terminate()
    this.pending = null
  }

  private settle(action: (pending: Pending) => void) {
    const pending = this.pending
    this.pending = null
    if (pending) action(pending)
  }
}
