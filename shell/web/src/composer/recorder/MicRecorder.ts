import { getLogger } from '../../../shared/logger'
import type { Encoder } from './Encoder'

const log = getLogger('renderer/composer/recorder')

export type RecorderSettings = {
  /** kbit/s */
  bitRate: number
  /** input of the first milliseconds is dropped: it carries the click and the device's start noise */
  startDelayMs: number
  /** an input device to use exactly; none: the default microphone */
  deviceId?: string
}

const DEFAULTS: RecorderSettings = { bitRate: 128, startDelayMs: 300 }

/** The loudness of one buffer (root mean square, 0 … 1) and whether it held any signal at all. */
export function measure(samples: Float32Array): { volume: number; signal: boolean } {
  let sum = 0
  for (let i = 0; i < samples.length; i++) sum += samples[i] * samples[i]
  return { volume: samples.length ? Math.sqrt(sum / samples.length) : 0, signal: sum !== 0 }
}

/** Captures the microphone through the web audio graph and encodes it to MP3 as it comes. */
export class MicRecorder {
  private readonly settings: RecorderSettings
  private context: AudioContext | null = null
  private stream: MediaStream | null = null
  private source: MediaStreamAudioSourceNode | null = null
  private processor: ScriptProcessorNode | null = null
  private encoder: Encoder | null = null
  private startedAt = 0
  private signal = false
  // grows with every start and stop: a start whose microphone arrives after a stop lets it go
  private run = 0

  constructor(
    private readonly onVolume: (volume: number) => void,
    settings: Partial<RecorderSettings> = {},
  ) {
    this.settings = { ...DEFAULTS, ...settings }
  }

  get audioSignalDetected(): boolean {
    return this.signal
  }

  async start(): Promise<MediaStream> {
    const run = ++this.run
    this.signal = false
    // the delay runs from the user's click: opening the microphone takes part of it
    this.startedAt = performance.now()
    const context = new AudioContext()
    this.context = context
    this.encoder = null
    // the MP3 encoder is a chunk of its own, fetched while the microphone opens
    const encoderModule = import('./Encoder')
    const { deviceId } = this.settings
    const stream = await navigator.mediaDevices.getUserMedia({ audio: deviceId ? { deviceId: { exact: deviceId } } : true })
    const { Encoder } = await encoderModule.catch((error: unknown) => {
      for (const track of stream.getAudioTracks()) track.stop()
      throw error
    })
    if (run !== this.run) {
      // stopped while the microphone was being opened
      for (const track of stream.getAudioTracks()) track.stop()
      throw new Error('The recording was stopped before the microphone opened.')
    }
    this.stream = stream
    this.encoder = new Encoder(context.sampleRate, this.settings.bitRate)
    this.source = context.createMediaStreamSource(stream)
    this.processor = context.createScriptProcessor(0, 1, 1)
    this.processor.onaudioprocess = event => this.onBuffer(event.inputBuffer.getChannelData(0))
    this.source.connect(this.processor)
    this.processor.connect(context.destination)
    return stream
  }

  private onBuffer(samples: Float32Array) {
    if (performance.now() - this.startedAt < this.settings.startDelayMs) return
    this.encoder?.encode(samples)
    const { volume, signal } = measure(samples)
    if (signal) this.signal = true
    this.onVolume(volume)
  }

  /** Releases the graph and the microphone (which also ends the system's recording indicator). */
  stop(): void {
    this.run++
    this.source?.disconnect()
    this.processor?.disconnect()
    if (this.processor) this.processor.onaudioprocess = null
    if (this.context && this.context.state !== 'closed') this.context.close().catch(error => log.warn('could not close the audio context', error))
    for (const track of this.stream?.getAudioTracks() ?? []) track.stop()
    this.source = this.processor = this.context = this.stream = null
  }

  /** The MP3 of everything encoded since the start; the encoder's chunks are emptied. */
  async getMp3(): Promise<{ chunks: Uint8Array[]; blob: Blob }> {
    if (!this.encoder) throw new Error('LAME encoder is not initialized.')
    const chunks = this.encoder.finish()
    this.encoder.clear()
    return { chunks, blob: new Blob(chunks as BlobPart[], { type: 'audio/mp3' }) }
  }
}
