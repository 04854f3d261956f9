// The QR reader's camera loop against a bare jsqr worker loop on the same fake camera (an
// invitation code drawn by qrencode) with the same pacing: a frame drawn, its pixels moved to
// the worker, the answer awaited, then 1000/30 ms. Frames decoded per second in windows of
// two seconds, 15 pairs, order alternated; and the longest main-thread task during the
// reader's windows. The reader runs under the join question that its first read opens, so it
// keeps reading the code as a user holding it up would.
import { afterAll, beforeAll, expect, test } from 'vitest'
import type { Browser } from 'playwright-core'
import { configured, launchBrowser, Session } from '../../tests/ui/harness'
import { QrPictures } from '../../tests/ui/qr-camera'
import { median, summary } from './stats'

const RUNS = 15
const WINDOW_MS = 2000
const INVITE = 'https://i.avelin.chat/#9F4A2B1C7D3E&a=bob%40example.org&n=Bob&i=Kq3vT8xN&s=Wd2fLp9R'

// answer times of every worker and the page's long tasks
const PROBE = `(() => {
  const Base = window.Worker
  const answers = (window.__qrAnswers = [])
  window.Worker = class extends Base {
    constructor(url, options) {
      super(url, options)
      this.addEventListener('message', () => answers.push(performance.now()))
    }
  }
  const long = (window.__longTasks = [])
  new PerformanceObserver(list => { for (const e of list.getEntries()) long.push([e.startTime, e.duration]) }).observe({ type: 'longtask', buffered: true })
})()`

const pictures = new QrPictures()
let browser: Browser
beforeAll(async () => {
  browser = await launchBrowser({ fakeCamera: pictures.y4m(INVITE) })
})
afterAll(async () => {
  await browser?.close()
  pictures.remove()
})

test('camera frames decoded per second', async () => {
  const s = await Session.open(browser, { accounts: [[1, configured('alice@example.org')]], selected: 1, initScript: PROBE })
  s.core.handlers.set('get_chat_securejoin_qr_code_svg', () => ['https://i.avelin.chat/#OWN', '<svg xmlns="http://www.w3.org/2000/svg"/>'])
  s.core.qr[INVITE] = { kind: 'askVerifyContact', contact_id: 11, fingerprint: 'F', invitenumber: 'i', authcode: 'a' }
  await s.page.getByTestId('main-screen').waitFor()

  // answers counted in a window that starts now, and the longest task that began in it
  const measure = () =>
    s.page.evaluate(async windowMs => {
      const w = window as unknown as { __qrAnswers: number[]; __longTasks: [number, number][] }
      const start = performance.now()
      await new Promise(r => setTimeout(r, windowMs))
      const end = performance.now()
      // a long task is reported once it ended
      await new Promise(r => setTimeout(r, 100))
      const frames = w.__qrAnswers.filter(t => t >= start && t < end).length
      const longest = Math.max(0, ...w.__longTasks.filter(([t]) => t >= start && t < end).map(([, d]) => d))
      return { fps: (frames * 1000) / (end - start), longest }
    }, WINDOW_MS)

  const reader = async () => {
    await s.page.getByTestId('search-qr').locator('button').click()
    await s.page.getByTestId('qr-tab-scan').click()
    await s.page.getByTestId('confirm-dialog').waitFor()
    const result = await measure()
    await s.page.keyboard.press('Escape')
    await s.page.getByTestId('confirm-dialog').waitFor({ state: 'detached' })
    await s.page.keyboard.press('Escape')
    await s.page.getByTestId('qr-code-dialog').waitFor({ state: 'detached' })
    return result
  }

  // the same camera, canvas, worker script and pacing, without the interface around it
  const bare = async () => {
    await s.page.evaluate(async () => {
      const w = window as unknown as { __bareStop?: () => Promise<void> }
      const stream = await navigator.mediaDevices.getUserMedia({ audio: false, video: { facingMode: 'user' } })
      const video = document.createElement('video')
      video.muted = true
      video.srcObject = stream
      await video.play()
      const settings = stream.getVideoTracks()[0].getSettings()
      const canvas = document.createElement('canvas')
      canvas.width = settings.width ?? 640
      canvas.height = settings.height ?? 480
      const context = canvas.getContext('2d', { willReadFrequently: true })!
      const worker = new Worker(new URL('./qr-decoder.js', document.baseURI))
      let running = true
      const loop = (async () => {
        while (running) {
          context.drawImage(video, 0, 0, canvas.width, canvas.height)
          const frame = context.getImageData(0, 0, canvas.width, canvas.height)
          await new Promise(resolve => {
            worker.onmessage = resolve
            worker.postMessage({ data: frame.data.buffer, width: frame.width, height: frame.height }, [frame.data.buffer])
          })
          await new Promise(r => setTimeout(r, 1000 / 30))
        }
      })()
      w.__bareStop = async () => {
        running = false
        await loop
        worker.terminate()
        for (const track of stream.getTracks()) track.stop()
      }
    })
    const result = await measure()
    await s.page.evaluate(() => (window as unknown as { __bareStop: () => Promise<void> }).__bareStop())
    return result
  }

  const app: number[] = []
  const base: number[] = []
  const longest: number[] = []
  for (let i = 0; i < RUNS; i++) {
    for (const which of i % 2 ? ['bare', 'app'] : ['app', 'bare']) {
      if (which === 'bare') base.push((await bare()).fps)
      else {
        const r = await reader()
        app.push(r.fps)
        longest.push(r.longest)
      }
    }
  }
  s.expectClean()
  await s.close()
  // frames per second: here larger is better, so the ratio is the reader's over the bare loop's
  const { median: ratio } = summary('camera frames decoded per second, reader vs bare jsqr worker loop (target ≥ 0.9)', app, base)
  console.log(`  reader median ${median(app).toFixed(1)} fps, bare median ${median(base).toFixed(1)} fps; longest main-thread task in the reader's windows ${Math.max(...longest).toFixed(0)} ms (target none over 50 ms)`)
  expect(Number.isFinite(ratio)).toBe(true)
})
