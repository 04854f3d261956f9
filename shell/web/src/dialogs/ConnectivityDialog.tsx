// The account's connectivity report: the core's HTML in a frame of its own. The page's policy
// refuses the report's <style> elements and style attributes as markup, and Chromium checks
// them even while parsing into an inert document. So the text is taken apart first: style
// sheets and style attributes are set aside, handler attributes and scripts dropped, and the
// styles set again through the frame's CSSOM, where they cannot reach the interface. What the
// rewrite misses is still refused by the policy and by the script-less sandbox. The frame
// gets no address at all: the desktop program's views load only their own schemes and
// about:blank, so a srcdoc frame would stay empty there.
import React, { useEffect, useRef } from 'react'
import { getLogger } from '../../shared/logger'
import { BackendRemote } from '../backend-com'
import { DialogBody, DialogContent, DialogWithHeader, type DialogProps } from '../components/Dialog'
import { SandboxedFrame } from '../components/SandboxedFrame'
import { useReadOnConnectivityChange } from '../hooks/useReadOnConnectivityChange'
import { useTranslationFunction } from '../i18n'
import { useSettingsStore } from '../stores'
import { useThemeCssVar } from '../ThemeManager'
import { KEPT_STYLE, splitReport } from './connectivityReport'

const log = getLogger('renderer/dialogs/connectivity')
const RELOAD_WAIT = 240
/** Drops what could still run or leave the frame. */
function disarm(doc: Document): void {
  for (const el of doc.querySelectorAll('script, iframe, object, embed, base, link, meta[http-equiv]')) el.remove()
  for (const el of doc.querySelectorAll('[href], [src], [action], [formaction]')) {
    for (const name of ['href', 'src', 'action', 'formaction']) {
      if (/^\s*javascript:/i.test(el.getAttribute(name) ?? '')) el.removeAttribute(name)
    }
  }
}

/** Puts the report into the frame's document, its styles through the CSSOM. */
export function showReport(frame: HTMLIFrameElement, html: string, colours: { background: string; text: string }): void {
  const target = frame.contentDocument
  const view = frame.contentWindow as (Window & typeof globalThis) | null
  if (!target || !view) return
  const { markup, sheets } = splitReport(html)
  const source = new DOMParser().parseFromString(markup, 'text/html')
  disarm(source)
  const base = new view.CSSStyleSheet()
  base.replaceSync(`html { background: ${colours.background}; color: ${colours.text}; }`)
  target.adoptedStyleSheets = [
    base,
    ...sheets.map(css => {
      const sheet = new view.CSSStyleSheet()
      sheet.replaceSync(css)
      return sheet
    }),
  ]
  target.documentElement.replaceChild(target.adoptNode(source.body), target.body)
  for (const el of target.querySelectorAll<HTMLElement>(`[${KEPT_STYLE}]`)) {
    el.style.cssText = el.getAttribute(KEPT_STYLE) ?? ''
    el.removeAttribute(KEPT_STYLE)
  }
  frame.style.height = `${Math.max(320, target.documentElement.scrollHeight)}px`
}

export default function ConnectivityDialog({ onClose }: DialogProps) {
  const tx = useTranslationFunction()
  const [settings] = useSettingsStore()
  const html = useReadOnConnectivityChange(
    settings?.accountId,
    id => BackendRemote.rpc.getConnectivityHtml(id),
    RELOAD_WAIT,
    error => log.error('get_connectivity_html failed', error),
  )
  const frame = useRef<HTMLIFrameElement>(null)
  const background = useThemeCssVar('--bgPrimary')
  const text = useThemeCssVar('--textPrimary')
  useEffect(() => {
    if (html !== null && frame.current) showReport(frame.current, html, { background, text })
  }, [html, background, text])
  return (
    <DialogWithHeader title={tx('connectivity')} onClose={onClose} dataTestid="connectivity-dialog">
      <DialogBody>
        <DialogContent paddingBottom>
          <SandboxedFrame
            ref={frame}
            fillable
            title={tx('connectivity')}
            style={{ display: 'block', width: '100%', minHeight: '320px', border: 'none', background }}
            dataTestid="connectivity-frame"
          />
        </DialogContent>
      </DialogBody>
    </DialogWithHeader>
  )
}
