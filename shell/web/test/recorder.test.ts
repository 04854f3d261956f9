// The voice recorder's logic: sample conversion and framing for the MP3 encoder, the capture
// of the microphone's buffers (start delay, loudness, silence), the bar's timer and meter,
// and the microphone permission.
import { afterEach, describe, expect, test, vi } from 'vitest'
import { Mp3Encoder } from '@breezystack/lamejs'

const checkMediaAccess = vi.fn()
const askForMediaAccess = vi.fn()
vi.mock('../runtime/runtime', () => ({ runtime: { checkMediaAccess, askForMediaAccess } }))

const { Encoder, toPcm16, FRAME_SAMPLES } = await import('../src/composer/recorder/Encoder')
const { MicRecorder, measure } = await import('../src/composer/recorder/MicRecorder')
const { formatRecordingTime, litMeterSteps } = await import('../src/composer/recorder/barDisplay')
const { microphoneAccess } = await import('../src/composer/recorder/microphoneAccess')
const { voiceFileName } = await import('../src/composer/recorder/voiceDraft')
const { microphoneOpenError } = await import('../src/composer/recorder/AudioRecorderError')

afterEach(() => {
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

describe('encoder', () => {
  test.each([
    [1.5, 32767],
    [1, 32767],
    [0.5, 16383],
    [0, 0],
    [-0.5, -16384],
    [-1, -32768],
    [-1.5, -32768],
  ])('sample %d becomes %d', (sample, pcm) => {
    expect(toPcm16(Float32Array.of(sample))[0]).toBe(pcm)
  })

  test.each([
    [0, []],
    [1152, [1152]],
    [2500, [1152, 1152, 196]],
  ])('%i samples reach the MP3 encoder in chunks of %j', (count, chunks) => {
    const seen: number[] = []
    const encoder = new Encoder(48000, 32, {
      encodeBuffer: pcm => (seen.push(pcm.length), Uint8Array.of(pcm.length % 256)),
      flush: () => Uint8Array.of(0xee),
    })
    encoder.encode(new Float32Array(count))
    expect(seen).toEqual(chunks)
    expect(FRAME_SAMPLES).toBe(1152)
    // every chunk's output in order, then the flush output
    expect(encoder.finish().map(c => c[0])).toEqual([...chunks.map(n => n % 256), 0xee])
    encoder.clear()
    expect(encoder.finish().map(c => c[0])).toEqual([0xee])
  })

  test('the real encoder makes mono MP3 frames', () => {
    const encoder = new Encoder(48000, 32)
    encoder.encode(Float32Array.from({ length: 48000 }, (_, i) => 0.5 * Math.sin((2 * Math.PI * 440 * i) / 48000)))
    const bytes = Uint8Array.from(encoder.finish().flatMap(c => [...c]))
    // frame sync, then the channel mode "single channel" in the fourth byte
    expect(bytes[0]).toBe(0xff)
    expect(bytes[1] & 0xe0).toBe(0xe0)
    expect(bytes[3] >> 6).toBe(3)
    expect(bytes.length).toBeGreaterThan(3000)
  })
})

describe('capture', () => {
  test.each([
    [[], 0, false],
    [[0, 0, 0, 0], 0, false],
    [[0.5, -0.5, 0.5, -0.5], 0.5, true],
    [[1, 0, 0, 0], 0.5, true],
    [[1e-20, 0], 0, true],
  ])('buffer %j: volume %d, signal %s', (samples, volume, signal) => {
    const m = measure(Float32Array.from(samples))
    expect(m.volume).toBeCloseTo(volume, 6)
    expect(m.signal).toBe(signal)
  })

  /** A web audio graph and a microphone under the test's control. */
  function fakeAudio() {
    const tracks = [{ stop: vi.fn() }]
    const stream = { getAudioTracks: () => tracks }
    const processor = { onaudioprocess: null as null | ((e: unknown) => void), connect: vi.fn(), disconnect: vi.fn() }
    const source = { connect: vi.fn(), disconnect: vi.fn() }
    const context = { sampleRate: 48000, state: 'running', destination: {}, close: vi.fn(async () => {}), createMediaStreamSource: () => source, createScriptProcessor: vi.fn(() => processor) }
    let open: (s: typeof stream) => void = () => {}
    const getUserMedia = vi.fn(() => new Promise<typeof stream>(r => (open = r)))
    vi.stubGlobal('AudioContext', function () {
      return context
    })
    vi.stubGlobal('navigator', { mediaDevices: { getUserMedia } })
    let now = 0
    vi.spyOn(performance, 'now').mockImplementation(() => now)
    return {
      tracks,
      processor,
      source,
      context,
      getUserMedia,
      open: () => open(stream),
      at: (ms: number) => (now = ms),
      buffer: (samples: number[]) => processor.onaudioprocess!({ inputBuffer: { getChannelData: () => Float32Array.from(samples) } }),
    }
  }

  const flushOnly = () => new Mp3Encoder(1, 48000, 32).flush().length

  /** A recorder at 32 kbit/s whose microphone has opened, with the volumes it reports. */
  async function recording() {
    const audio = fakeAudio()
    const volumes: number[] = []
    const recorder = new MicRecorder(v => volumes.push(v), { bitRate: 32 })
    const started = recorder.start()
    audio.open()
    await started
    return { audio, volumes, recorder }
  }

  test('input of the first 300 ms is dropped: a recording stopped then yields only the flush output', async () => {
    const { audio, volumes, recorder } = await recording()
    expect(audio.context.createScriptProcessor).toHaveBeenCalledWith(0, 1, 1)
    audio.at(299)
    audio.buffer(new Array(4096).fill(0.5))
    recorder.stop()
    const { blob, chunks } = await recorder.getMp3()
    expect(blob.type).toBe('audio/mp3')
    expect(blob.size).toBe(flushOnly())
    expect(chunks.reduce((n, c) => n + c.length, 0)).toBe(flushOnly())
    expect(volumes).toEqual([])
    expect(recorder.audioSignalDetected).toBe(false)
  })

  test('after the delay buffers are encoded, their volume reported and a signal noted; silence is no signal', async () => {
    const { audio, volumes, recorder } = await recording()
    audio.at(300)
    audio.buffer(new Array(4096).fill(0))
    expect(recorder.audioSignalDetected).toBe(false)
    audio.buffer(new Array(4096).fill(0.25))
    expect(volumes).toEqual([0, 0.25])
    expect(recorder.audioSignalDetected).toBe(true)
    recorder.stop()
    expect((await recorder.getMp3()).blob.size).toBeGreaterThan(flushOnly())
    // the chunks were handed over: a second call has nothing of the first
    expect((await recorder.getMp3()).blob.size).toBe(0)
  })

  test('stop releases the graph and the microphone; a recorder that never started does nothing', async () => {
    const idle = new MicRecorder(() => {})
    expect(() => idle.stop()).not.toThrow()
    await expect(idle.getMp3()).rejects.toThrow('LAME encoder is not initialized.')

    const audio = fakeAudio()
    const recorder = new MicRecorder(() => {}, { deviceId: 'usb-mic' })
    const started = recorder.start()
    audio.open()
    await started
    expect(audio.getUserMedia).toHaveBeenCalledWith({ audio: { deviceId: { exact: 'usb-mic' } } })
    recorder.stop()
    expect(audio.source.disconnect).toHaveBeenCalled()
    expect(audio.processor.disconnect).toHaveBeenCalled()
    expect(audio.processor.onaudioprocess).toBeNull()
    expect(audio.context.close).toHaveBeenCalled()
    expect(audio.tracks[0].stop).toHaveBeenCalled()
  })

  test('stopped while the microphone opens: the late microphone is let go at once', async () => {
    const audio = fakeAudio()
    const recorder = new MicRecorder(() => {})
    const started = recorder.start()
    recorder.stop()
    audio.open()
    await expect(started).rejects.toThrow()
    expect(audio.tracks[0].stop).toHaveBeenCalled()
    expect(audio.processor.onaudioprocess).toBeNull()
    expect(audio.getUserMedia).toHaveBeenCalledWith({ audio: true })
  })
})

describe('recording bar', () => {
  test.each([
    [0, '00:00'],
    [9, '00:09'],
    [61, '01:01'],
    [3599, '59:59'],
    [6000, '100:00'],
  ])('%i s shows %s', (seconds, text) => {
    expect(formatRecordingTime(seconds)).toBe(text)
  })

  test.each([
    [0, 0],
    [0.001, 1],
    [0.04, 1],
    [0.25, 5],
    [0.26, 6],
    [0.5, 10],
    [0.9, 10],
  ])('volume %d lights %i of 10 steps', (volume, lit) => {
    expect(litMeterSteps(volume)).toBe(lit)
  })

  test('voice files are named by 8 random base-36 characters', () => {
    const names = new Set(Array.from({ length: 20 }, voiceFileName))
    for (const name of names) expect(name).toMatch(/^[0-9a-z]{8}\.mp3$/)
    expect(names.size).toBe(20)
  })
})

describe('a microphone that does not open', () => {
  test.each([
    // the desktop program's engine without any input device
    [new DOMException('Invalid constraint', 'OverconstrainedError'), 'NO_INPUT', 'No input'],
    [new DOMException('Requested device not found', 'NotFoundError'), 'NO_INPUT', 'No input'],
    [new DOMException('Permission denied', 'NotAllowedError'), 'OTHER_ERROR', 'Permission denied'],
    [new Error('Could not start audio source'), 'OTHER_ERROR', 'Could not start audio source'],
  ])('%s is reported as %s', (error, type, message) => {
    const reported = microphoneOpenError(error, error.message)
    expect([reported.type, reported.message]).toEqual([type, message])
  })
})

describe('microphone permission', () => {
  test.each([
    ['granted', undefined, true, false],
    ['unknown', undefined, true, false],
    ['restricted', undefined, true, false],
    ['denied', undefined, false, false],
    ['not-determined', true, true, true],
    ['not-determined', false, false, true],
  ])('%s (asked: %s) allows %s', async (status, answer, allowed, asked) => {
    checkMediaAccess.mockReset().mockResolvedValue(status)
    askForMediaAccess.mockReset().mockResolvedValue(answer)
    expect(await microphoneAccess()).toBe(allowed)
    expect(checkMediaAccess).toHaveBeenCalledWith('microphone')
    expect(askForMediaAccess).toHaveBeenCalledTimes(asked ? 1 : 0)
  })

  test('a failing check throws its error', async () => {
    checkMediaAccess.mockReset().mockRejectedValue(new Error('no such command'))
    await expect(microphoneAccess()).rejects.toThrow('no such command')
  })
})
