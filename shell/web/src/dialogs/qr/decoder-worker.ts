// The QR decoder's own thread: one image in, its text (or null when it holds no code) out.
// Built as a file of its own (qr-decoder.js) so the page's policy admits it from our origin.
import jsQR from 'jsqr'
import type { DecodeRequest } from './QrDecoder'

const scope = self as unknown as { onmessage: ((event: MessageEvent<DecodeRequest>) => void) | null; postMessage: (message: string | null) => void }

scope.onmessage = event => {
  const { data, width, height } = event.data
  const code = jsQR(new Uint8ClampedArray(data), width, height)
  scope.postMessage(code ? code.data : null)
}
