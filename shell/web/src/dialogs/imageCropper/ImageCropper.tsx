import React, { useEffect, useLayoutEffect, useRef, useState } from 'react'
import { runtime } from '../../../runtime/runtime'
import { getLogger } from '../../../shared/logger'
import { backend } from '../../backend'
import Dialog, { DialogBody, DialogFooter, DialogHeader, FooterActionButton, FooterActions, type DialogProps } from '../../components/Dialog'
import { IconButton } from '../../components/Icon'
import { useAlertDialog } from '../../hooks/dialog'
import { useTranslationFunction } from '../../i18n'
import { type CropState, type Point, type Size, ZOOM_STEP, clipPath, dragPoint, dragged, drawCrop, fitScale, flip, pictureTransform, reset, rotate, setUp, wheel, zoomBy } from './geometry'
import { unknownErrorToString } from '../../contacts/errors'

const log = getLogger('renderer/dialogs/image-cropper')

export type ImageCropperProps = {
  /** a blob path of the picture */
  filepath: string
  /** "circle", or anything else for a rectangle */
  shape: string
  onResult: (blobPath: string) => void
  onCancel: () => void
  desiredWidth: number
  desiredHeight?: number
}

/** Cuts a region out of a picture, zoomed, turned and mirrored, into a PNG in the account's blobs. */
export default function ImageCropper({ filepath, shape, onResult, onCancel, desiredWidth, desiredHeight = desiredWidth, onClose }: ImageCropperProps & DialogProps) {
  const tx = useTranslationFunction()
  const alert = useAlertDialog()
  const view = useRef<HTMLDivElement>(null)
  const picture = useRef<HTMLImageElement>(null)
  const [container, setContainer] = useState<Size | null>(null)
  const [state, setState] = useState<CropState | null>(null)
  const drag = useRef<{ base: CropState; start: Point } | null>(null)
  const saved = useRef(false)
  const [saving, setSaving] = useState(false)

  // the view's size follows the window; the stage is rescaled to keep filling it
  useLayoutEffect(() => {
    const el = view.current!
    const measure = () => setContainer({ width: el.clientWidth, height: el.clientHeight })
    measure()
    const observer = new ResizeObserver(measure)
    observer.observe(el)
    return () => observer.disconnect()
  }, [])
  useEffect(() => {
    if (container) setState(s => (s ? { ...s, containerScale: fitScale(container, s.target) } : s))
  }, [container])

  const onLoad = () => {
    const img = picture.current!
    if (!container) return
    setState(setUp({ width: img.naturalWidth, height: img.naturalHeight }, { width: desiredWidth, height: desiredHeight }, container))
  }

  const windowCentre = () => ({ x: window.innerWidth / 2, y: window.innerHeight / 2 })
  useEffect(() => {
    const move = (event: MouseEvent) => {
      const d = drag.current
      if (!d) return
      setState(dragged(d.base, d.start, dragPoint(d.base, { x: event.clientX, y: event.clientY }, windowCentre())))
    }
    const up = () => (drag.current = null)
    window.addEventListener('mousemove', move)
    window.addEventListener('mouseup', up)
    return () => {
      window.removeEventListener('mousemove', move)
      window.removeEventListener('mouseup', up)
    }
  }, [])
  const onMouseDown = (event: React.MouseEvent) => {
    if (!state || event.button !== 0) return
    event.preventDefault()
    drag.current = { base: state, start: dragPoint(state, { x: event.clientX, y: event.clientY }, windowCentre()) }
  }
  const onWheel = (event: React.WheelEvent) => {
    if (state) setState(wheel(state, event.deltaY, runtime.getRuntimeInfo().isMac))
  }
  const change = (f: (s: CropState) => CropState) => setState(s => (s ? f(s) : s))

  const close = () => {
    if (!saved.current) onCancel()
    onClose()
  }

  const save = async () => {
    const img = picture.current
    if (!state || !img) return
    setSaving(true)
    try {
      const canvas = document.createElement('canvas')
      canvas.width = state.target.width
      canvas.height = state.target.height
      drawCrop(canvas.getContext('2d')!, img, state)
      const png = canvas.toDataURL('image/png').replace(/^data:[^,]*,/, '')
      const temp = await runtime.writeTempFileFromBase64(`profile_pic_${Date.now()}.png`, png)
      const blobPath = await backend.copyToBlobDir(temp)
      saved.current = true
      onResult(blobPath)
      onClose()
    } catch (error) {
      log.error('saving the cropped image failed', error)
      setSaving(false)
      await alert(tx('error_x', unknownErrorToString(error)))
    }
  }

  const stage = state && container ? { width: container.width / state.containerScale, height: container.height / state.containerScale } : null
  const placed = state && stage ? pictureTransform(state, stage) : null
  const pictureStyle = (bright: boolean): React.CSSProperties | undefined =>
    state && placed
      ? {
          width: state.picture.width,
          height: state.picture.height,
          transformOrigin: placed.origin,
          transform: placed.transform,
          clipPath: bright ? clipPath(state, shape) : undefined,
        }
      : undefined
  const src = runtime.transformBlobURL(filepath)

  return (
    <Dialog onClose={close} canOutsideClickClose={false} className="image-cropper" dataTestid="image-cropper">
      <DialogHeader title={tx('ImageEditorHud_crop')} />
      <DialogBody>
        {/* dragging and the wheel are pointer gestures; the buttons do the same by keyboard */}
        {/* eslint-disable-next-line jsx-a11y/no-static-element-interactions */}
        <div ref={view} className={'image-cropper-view' + (state ? ' ready' : '')} onMouseDown={onMouseDown} onWheel={onWheel} data-testid="image-cropper-view">
          <div
            className="image-cropper-stage"
            style={stage && state ? { width: stage.width, height: stage.height, transform: `scale(${state.containerScale})` } : undefined}
          >
            {/* fetched with CORS: the blob scheme is another origin, and saving reads the pixels back */}
            <img className="image-cropper-picture lower" src={src} alt="" crossOrigin="anonymous" draggable={false} style={pictureStyle(false)} />
            <img ref={picture} className="image-cropper-picture upper" src={src} alt="" crossOrigin="anonymous" draggable={false} onLoad={onLoad} style={pictureStyle(true)} data-testid="image-cropper-picture" />
          </div>
          <div className="image-cropper-controls">
            <IconButton icon="plus" label={tx('menu_zoom_in')} onClick={() => change(s => zoomBy(s, ZOOM_STEP))} />
            <IconButton icon="minus" label={tx('menu_zoom_out')} onClick={() => change(s => zoomBy(s, -ZOOM_STEP))} />
            <IconButton icon="rotate-right" label={tx('ImageEditorHud_rotate')} onClick={() => change(rotate)} />
            <IconButton icon="swap_hor" label={tx('ImageEditorHud_flip')} onClick={() => change(flip)} />
          </div>
        </div>
      </DialogBody>
      <DialogFooter>
        <FooterActions align="spaceBetween">
          <FooterActionButton onClick={() => change(reset)} dataTestid="image-cropper-reset">
            {tx('reset')}
          </FooterActionButton>
          <div className="image-cropper-actions">
            <FooterActionButton onClick={close} dataTestid="image-cropper-cancel">
              {tx('cancel')}
            </FooterActionButton>
            <FooterActionButton styling="primary" onClick={() => void save()} disabled={!state || saving} dataTestid="image-cropper-save">
              {tx('save')}
            </FooterActionButton>
          </div>
        </FooterActions>
      </DialogFooter>
    </Dialog>
  )
}
