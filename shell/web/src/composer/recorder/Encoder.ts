import { Mp3Encoder } from '@breezystack/lamejs'

/** Samples per MP3 frame: the encoder takes at most this many at a time. */
export const FRAME_SAMPLES = 1152

/** The part of the MP3 encoder the recorder uses (an interface, so the tables can watch it). */
export type Mp3Sink = {
  encodeBuffer(samples: Int16Array): ArrayBufferView
  flush(): ArrayBufferView
}

/** Audio samples (−1 … 1, clamped) as signed 16-bit PCM: negatives scale by 32768, positives by 32767. */
export function toPcm16(samples: Float32Array): Int16Array {
  const out = new Int16Array(samples.length)
  for (let i = 0; i < samples.length; i++) {
    const s = Math.max(-1, Math.min(1, samples[i]))
    out[i] = s < 0 ? s * 0x8000 : s * 0x7fff
  }
  return out
}

const bytes = (view: ArrayBufferView) => new Uint8Array(view.buffer, view.byteOffset, view.byteLength)

/** Mono MP3 encoding of the microphone's samples, kept as a list of encoded chunks. */
export class Encoder {
  private chunks: Uint8Array[] = []
  private readonly mp3: Mp3Sink

  constructor(sampleRate: number, bitRate: number, mp3?: Mp3Sink) {
    this.mp3 = mp3 ?? new Mp3Encoder(1, sampleRate, bitRate)
  }

  encode(samples: Float32Array): void {
    const pcm = toPcm16(samples)
    for (let at = 0; at < pcm.length; at += FRAME_SAMPLES) {
      const out = this.mp3.encodeBuffer(pcm.subarray(at, at + FRAME_SAMPLES))
      if (out.byteLength) this.chunks.push(bytes(out))
    }
  }

  /** Appends the encoder's remaining output and returns every chunk so far. */
  finish(): Uint8Array[] {
    const out = this.mp3.flush()
    if (out.byteLength) this.chunks.push(bytes(out))
    return this.chunks
  }

  clear(): void {
    this.chunks = []
  }
}
