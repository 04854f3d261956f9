export type AudioRecorderErrorType = 'NO_INPUT' | 'OTHER_ERROR'

/** A failure of the voice recorder; "NO_INPUT" when the microphone gave only silence. */
export class AudioRecorderError extends Error {
  constructor(
    message: string,
    readonly type: AudioRecorderErrorType = 'OTHER_ERROR',
  ) {
    super(message)
    this.name = 'AudioRecorderError'
  }
}
