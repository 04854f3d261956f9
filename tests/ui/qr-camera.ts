// Pictures for the QR reader's suites, made at test time: a code drawn by qrencode, or a
// picture without one (ffmpeg's test pattern), as PNG for the file chooser and as the Y4M
// video that Chromium's fake camera plays.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Browser } from 'playwright-core'
import { launchBrowser } from './harness'

export class QrPictures {
  readonly dir = mkdtempSync(join(tmpdir(), 'avelin-qr-'))
  private count = 0

  /** A PNG of the code for `text`, or of the test pattern when `text` is null. */
  png(text: string | null, size = 640): string {
    const path = join(this.dir, `picture-${this.count++}.png`)
    if (text === null) {
      execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', `testsrc=size=${size}x${size}:rate=1`, '-frames:v', '1', path])
    } else {
      execFileSync('qrencode', ['-o', path, '-s', '8', '-m', '4', text])
    }
    return path
  }

  /** The camera file showing `text`'s code (or the test pattern) in a 640x480 frame. */
  y4m(text: string | null): string {
    const path = join(this.dir, `camera-${this.count++}.y4m`)
    const fit = 'scale=640:480:force_original_aspect_ratio=decrease,pad=640:480:(ow-iw)/2:(oh-ih)/2:color=white,format=yuv420p'
    execFileSync('ffmpeg', ['-loglevel', 'error', '-i', this.png(text, 480), '-vf', fit, '-frames:v', '1', '-f', 'yuv4mpegpipe', path])
    return path
  }

  /** Runs `body` with a browser of its own whose camera shows `text`'s code, then closes it. */
  async withCamera(text: string | null, body: (camera: Browser) => Promise<void>): Promise<void> {
    const camera = await launchBrowser({ fakeCamera: this.y4m(text) })
    try {
      await body(camera)
    } finally {
      await camera.close()
    }
  }

  remove(): void {
    rmSync(this.dir, { recursive: true, force: true })
  }
}
