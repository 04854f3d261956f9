// Reads QR codes from the camera, a picture file or the clipboard. Decoding runs in two
// workers (camera frames, still pictures) so that a slow decode never blocks the page.
import React, { useCallback, useEffect, useImperativeHandle, useRef, useState } from 'react'
import { runtime } from '../../../runtime/runtime'
import { getLogger } from '../../../shared/logger'
import { useTranslationFunction } from '../../i18n'
import { useAlertDialog } from '../../hooks/dialog'
import { useContextMenuOpener, type MenuItems } from '../../components/ContextMenu'
import Icon from '../../components/Icon'
import { Spinner } from '../../components/shared'
import { QrDecoder } from './QrDecoder'
import { ensureCameraAccess } from './cameraAccess'
import { errorMessage, readAsDataUrl, scanClipboard, scanImage } from './imageScan'

const log = getLogger('renderer/dialogs/qr/QrReader')

/** Frames decoded per second at most. */
const FRAME_RATE = 30
const ALREADY_PROCESSING = 'Already processing a file. Please wait for the result or cancel it'

export type QrReaderHandle = { handlePasteFromClipboard: () => Promise<void> }

type Props = {
  onScanSuccess: (text: string) => void
  onError: (text: string) => void
  ref?: React.Ref<QrReaderHandle>
}

const sleep = (ms: number) => new Promise(resolve => setTimeout(resolve, ms))

function stopStream(stream: MediaStream | null) {
  for (const track of stream?.getTracks() ?? []) track.stop()
}

export default function QrReader({ onScanSuccess, onError, ref }: Props) {
  const tx = useTranslationFunction()
  const alert = useAlertDialog()
  const openMenu = useContextMenuOpener()
  const [ready, setReady] = useState(false)
  const [cameraError, setCameraError] = useState(false)
  const [devices, setDevices] = useState<MediaDeviceInfo[]>([])
  // undefined until the devices are listed; '' lets the browser choose
  const [deviceId, setDeviceId] = useState<string | undefined>(undefined)
  const [activeDeviceId, setActiveDeviceId] = useState<string | null>(null)
  const [processingFile, setProcessingFile] = useState(false)
  const processingRef = useRef(false)
  const videoRef = useRef<HTMLVideoElement>(null)
  const fileRef = useRef<HTMLInputElement>(null)
  const canvasRef = useRef<HTMLCanvasElement | null>(null)
  const decodersRef = useRef<{ camera: QrDecoder; file: QrDecoder } | null>(null)
  const readyRef = useRef(false)
  const callbacks = useRef({ onScanSuccess, onError })
  callbacks.current = { onScanSuccess, onError }
  const aliveRef = useRef(true)

  const setProcessing = useCallback((value: boolean) => {
    processingRef.current = value
    setProcessingFile(value)
  }, [])

  // the workers and the scan loop live as long as the reader
  useEffect(() => {
    aliveRef.current = true
    const canvas = document.createElement('canvas')
    canvas.width = 640
    canvas.height = 480
    canvasRef.current = canvas
    const context = canvas.getContext('2d', { willReadFrequently: true })
    const decoders = { camera: new QrDecoder(), file: new QrDecoder() }
    decodersRef.current = decoders
    let alive = true

    void (async () => {
      while (alive) {
        const video = videoRef.current
        if (readyRef.current && context && video && video.readyState >= video.HAVE_CURRENT_DATA) {
          context.drawImage(video, 0, 0, canvas.width, canvas.height)
          const frame = context.getImageData(0, 0, canvas.width, canvas.height)
          let text: string | null = null
          try {
            text = await decoders.camera.decode(frame)
          } catch (error) {
            if (alive) callbacks.current.onError(errorMessage(error))
          }
          if (!alive) return
          if (text) callbacks.current.onScanSuccess(text)
        }
        await sleep(1000 / FRAME_RATE)
      }
    })()

    void navigator.mediaDevices
      ?.enumerateDevices()
      .then(all => {
        if (!alive) return
        const video = all.filter(d => d.kind === 'videoinput')
        setDevices(video)
        setDeviceId(video[0]?.deviceId ?? '')
      })
      .catch(error => {
        log.warn('could not list the cameras', error)
        if (alive) setDeviceId('')
      })
    if (!navigator.mediaDevices) setDeviceId('')

    return () => {
      alive = false
      aliveRef.current = false
      decoders.camera.terminate()
      decoders.file.terminate()
      decodersRef.current = null
    }
  }, [])

  // (re)start the camera whenever another one is chosen
  useEffect(() => {
    if (deviceId === undefined) return
    let cancelled = false
    let stream: MediaStream | null = null
    void (async () => {
      try {
        await ensureCameraAccess()
        if (!navigator.mediaDevices) throw new Error('no media devices in this page')
        const opened = await navigator.mediaDevices.getUserMedia({
          audio: false,
          video: { deviceId: deviceId ? { exact: deviceId } : undefined, facingMode: 'user' },
        })
        if (cancelled) {
          stopStream(opened)
          return
        }
        stream = opened
        const track = opened.getVideoTracks()[0]
        if (!track) throw new Error('no video tracks given')
        const video = videoRef.current
        if (video) {
          video.srcObject = opened
          await video.play().catch(error => log.warn('the camera picture did not start', error))
        }
        const settings = track.getSettings()
        const canvas = canvasRef.current
        if (canvas && settings.width && settings.height) {
          canvas.width = settings.width
          canvas.height = settings.height
        }
        if (cancelled) return
        setActiveDeviceId(settings.deviceId ?? null)
        readyRef.current = true
        setReady(true)
        setCameraError(false)
        // with the permission given the devices carry their names
        const all = await navigator.mediaDevices.enumerateDevices()
        if (!cancelled) setDevices(all.filter(d => d.kind === 'videoinput'))
      } catch (error) {
        if (cancelled) return
        log.warn('could not start the camera', error)
        stopStream(stream)
        stream = null
        readyRef.current = false
        setReady(false)
        setCameraError(true)
      }
    })()
    return () => {
      cancelled = true
      stopStream(stream)
      readyRef.current = false
      setReady(false)
      setCameraError(false)
    }
  }, [deviceId])

  const reportError = useCallback((error: unknown) => {
    if (aliveRef.current) callbacks.current.onError(errorMessage(error))
  }, [])
  const reportText = useCallback((text: string) => {
    if (aliveRef.current) callbacks.current.onScanSuccess(text)
  }, [])

  const handlePasteFromClipboard = useCallback(async () => {
    if (processingRef.current) {
      await alert(ALREADY_PROCESSING)
      return
    }
    const decoders = decodersRef.current
    if (!decoders) return
    try {
      reportText(
        await scanClipboard({
          readImage: () => runtime.readClipboardImage(),
          readText: () => runtime.readClipboardText(),
          scanImage: dataUrl => scanImage(decoders.file, dataUrl),
          setProcessing: value => aliveRef.current && setProcessing(value),
          warn: (...args) => log.warn(...args),
        }),
      )
    } catch (error) {
      reportError(error)
    }
  }, [alert, reportError, reportText, setProcessing])

  useImperativeHandle(ref, () => ({ handlePasteFromClipboard }), [handlePasteFromClipboard])

  const onFileChosen = async (event: React.ChangeEvent<HTMLInputElement>) => {
    const input = event.target
    const file = input.files?.[0]
    const decoders = decodersRef.current
    if (!file || !decoders) return
    try {
      setProcessing(true)
      const text = await scanImage(decoders.file, await readAsDataUrl(file))
      reportText(text)
    } catch (error) {
      reportError(error)
    } finally {
      if (aliveRef.current) setProcessing(false)
      // the same file can be chosen again
      input.value = ''
    }
  }

  const openFileChooser = () => {
    if (processingRef.current) {
      void alert(ALREADY_PROCESSING)
      return
    }
    fileRef.current?.click()
  }

  const onSettings = (event: React.MouseEvent) => {
    const rect = (event.currentTarget as HTMLElement).getBoundingClientRect()
    const items: MenuItems = [
      ...(devices.length > 1
        ? devices.map((device, index) => ({
            label: (device.label || `Camera ${index + 1}`) + (device.deviceId === (activeDeviceId ?? deviceId) ? ' ✓' : ''),
            action: () => setDeviceId(device.deviceId),
            dataTestid: 'qr-reader-camera',
          }))
        : []),
      { label: tx('load_qr_code_as_image'), action: openFileChooser, dataTestid: 'qr-reader-open-image' },
      { label: tx('paste_from_clipboard'), action: () => void handlePasteFromClipboard(), dataTestid: 'qr-reader-paste' },
    ]
    void openMenu({ x: rect.left, y: rect.bottom }, items)
  }

  const showVideo = ready && !cameraError && !processingFile
  return (
    <div className="qr-reader" data-testid="qr-reader" data-ready={ready} data-camera-error={cameraError} data-processing-file={processingFile}>
      <div className="qr-reader-status" aria-hidden="true">
        <Spinner size={40} />
      </div>
      <video ref={videoRef} className={'qr-reader-video' + (showVideo ? ' visible' : '')} muted playsInline />
      {cameraError && (
        <div className="qr-reader-error" role="alert" data-testid="qr-reader-camera-error">
          {tx('camera_access_failed')}
        </div>
      )}
      <div className="qr-reader-frame" />
      {ready && !cameraError && <div className="qr-reader-scanline" />}
      {!cameraError && !processingFile && <p className="qr-reader-hint">{tx('qrscan_hint_desktop')}</p>}
      <button type="button" className="qr-reader-settings" aria-label={tx('menu_settings')} title={tx('menu_settings')} onClick={onSettings} data-testid="qr-reader-settings">
        <Icon icon="settings" size={20} />
      </button>
      <input ref={fileRef} type="file" accept="image/*" className="qr-reader-file" tabIndex={-1} aria-hidden="true" onChange={event => void onFileChosen(event)} data-testid="qr-reader-file" />
    </div>
  )
}
