import React, { useEffect, useRef, useState } from 'react'
import Icon from '../../components/Icon'
import { useAlertDialog } from '../../hooks/dialog'
import { useTranslationFunction } from '../../i18n'
import { unknownErrorToString } from '../../contacts/errors'
import { AudioRecorderError, microphoneOpenError } from './AudioRecorderError'
import { MicRecorder } from './MicRecorder'
import { microphoneAccess } from './microphoneAccess'
import { formatRecordingTime, litMeterSteps, METER_STEPS } from './barDisplay'

// silence this long after the start means the microphone gives nothing
const NO_INPUT_AFTER_MS = 1000

type Props = {
  recording: boolean
  setRecording: (recording: boolean) => void
  /** receives the finished MP3 */
  saveVoiceAsDraft: (mp3: Blob) => void
  onError: (error: AudioRecorderError) => void
}

/** The microphone button of the composer, and while recording the recording bar. */
export default function AudioRecorder({ recording, setRecording, saveVoiceAsDraft, onError }: Props) {
  const tx = useTranslationFunction()
  const alert = useAlertDialog()
  const [volume, setVolume] = useState(0)
  const recorder = useRef<MicRecorder | null>(null)
  // the recording that is running: cleared by stop, cancel and unmount
  const active = useRef(false)
  // a second click while the first one still asks for the microphone starts nothing
  const starting = useRef(false)
  const noInputCheck = useRef<ReturnType<typeof setTimeout>>(undefined)
  const setRecordingRef = useRef(setRecording)
  setRecordingRef.current = setRecording

  const release = () => {
    active.current = false
    clearTimeout(noInputCheck.current)
    recorder.current?.stop()
    setVolume(0)
  }

  // the flag cleared from anywhere (cancel, a chat switch) ends the recording without a result
  useEffect(() => {
    if (!recording) release()
  }, [recording])
  useEffect(
    () => () => {
      release()
      setRecordingRef.current(false)
    },
    [],
  )

  const start = async () => {
    if (starting.current) return
    starting.current = true
    try {
      await startRecording()
    } finally {
      starting.current = false
    }
  }

  const startRecording = async () => {
    try {
      if (!(await microphoneAccess())) {
        await alert(tx('perm_explain_access_to_mic_denied'))
        return
      }
    } catch (error) {
      onError(new AudioRecorderError(unknownErrorToString(error)))
      return
    }
    const r = (recorder.current ??= new MicRecorder(setVolume, { bitRate: 32 }))
    active.current = true
    setRecording(true)
    try {
      await r.start()
    } catch (error) {
      // a start that was cancelled meanwhile has nothing to report
      if (!active.current) return
      release()
      setRecording(false)
      onError(microphoneOpenError(error, unknownErrorToString(error)))
      return
    }
    if (!active.current) return
    noInputCheck.current = setTimeout(() => {
      if (!active.current || r.audioSignalDetected) return
      release()
      setRecording(false)
      onError(new AudioRecorderError('No input', 'NO_INPUT'))
    }, NO_INPUT_AFTER_MS)
  }

  const finish = async () => {
    const r = recorder.current
    release()
    setRecording(false)
    if (!r) return
    try {
      const { blob } = await r.getMp3()
      saveVoiceAsDraft(blob)
    } catch (error) {
      onError(new AudioRecorderError(unknownErrorToString(error)))
    }
  }

  const cancel = () => {
    release()
    setRecording(false)
  }

  if (!recording) {
    return (
      <button type="button" className="composer-button voice-button" aria-label={tx('voice_send')} title={tx('voice_send')} onClick={() => void start()} data-testid="voice-record">
        <Icon icon="microphone" size={20} />
      </button>
    )
  }
  return (
    <div className="recording-bar" role="group" aria-label={tx('voice_message')} data-testid="recording-bar">
      <button type="button" className="composer-button stop-recording" aria-label={tx('stop_recording')} title={tx('stop_recording')} onClick={() => void finish()}>
        <Icon icon="stop" size={20} />
      </button>
      <RecordingTimer />
      <VolumeMeter volume={volume} />
      <button type="button" className="recording-text-button" onClick={cancel} data-testid="recording-cancel">
        {tx('cancel')}
      </button>
      <button type="button" className="recording-text-button primary" title={tx('stop_recording')} onClick={() => void finish()} data-testid="recording-ok">
        {tx('ok')}
      </button>
    </div>
  )
}

/** Whole seconds since the bar appeared. */
function RecordingTimer() {
  const [started] = useState(() => performance.now())
  const [seconds, setSeconds] = useState(0)
  useEffect(() => {
    const timer = setInterval(() => setSeconds(Math.floor((performance.now() - started) / 1000)), 1000)
    return () => clearInterval(timer)
  }, [started])
  return (
    <span className="recording-timer" role="timer" data-testid="recording-timer">
      {formatRecordingTime(seconds)}
    </span>
  )
}

function VolumeMeter({ volume }: { volume: number }) {
  const lit = litMeterSteps(volume)
  return (
    <span className="volume-meter" aria-hidden="true" data-lit={lit}>
      {Array.from({ length: METER_STEPS }, (_, i) => (
        <span key={i} className={i < lit ? 'step lit' : 'step'} />
      ))}
    </span>
  )
}

/** The alert text of a recorder error; silence has its own hint. */
export function recorderErrorText(error: AudioRecorderError, tx: (key: string) => string): string {
  if (error.type === 'NO_INPUT') return `${tx('chat_unable_to_record_audio')}\n\nNo sound input! Please check your mic settings & permissions! ⚠️`
  return error.message
}
