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

/**
 * A failure to open the microphone as the recorder reports it: where there is none to open,
 * the no-input error with its hint to check the microphone, not the engine's text (the
 * desktop program's engine, on a machine without any input device, says "Invalid constraint").
 */
export function microphoneOpenError(error: unknown, message: string): AudioRecorderError {
  const name = (error as { name?: unknown } | null)?.name
  if (name === 'NotFoundError' || name === 'OverconstrainedError') return new AudioRecorderError('No input', 'NO_INPUT')
  return new AudioRecorderError(message)
}
