// The composer's voice recorder on Chromium's fake microphone, which plays a WAV file made
// here by ffmpeg: a tone records a voice message into the draft (checked by ffprobe), a
// silent file ends the recording with the no-input alert, and cancelling leaves no draft.
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import type { Browser } from 'playwright-core'
import { configured, launchBrowser, outputDir, Session, type SessionOptions } from './harness'
import { ChatFixture, type FixtureChat } from './chats-fixture'

const dir = mkdtempSync(join(tmpdir(), 'avelin-voice-'))
afterAll(() => rmSync(dir, { recursive: true, force: true }))

/** Ten seconds of mono audio at 48 kHz from an ffmpeg source (the browser plays it in a loop). */
function wav(name: string, source: string): string {
  const path = join(dir, name)
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', source, '-t', '10', '-ar', '48000', '-ac', '1', path])
  return path
}

/** Runs `body` with Bob's chat (id 10) open. */
async function withChat(
  browser: Browser,
  body: (s: Session, f: ChatFixture) => Promise<void>,
  chats: FixtureChat[] = [{ id: 10, name: 'Bob' }],
  options: SessionOptions = {},
) {
  const fixture = new ChatFixture(chats)
  const s = await Session.open(browser, { accounts: [[1, configured('alice@example.org')]], selected: 1, ...options })
  fixture.install(s.core)
  await s.page.reload()
  try {
    await s.page.locator('.chat-list-item[data-chat-id="10"]').click()
    await s.page.locator('#composer-textarea:not([disabled])').waitFor()
    await body(s, fixture)
    s.expectClean()
  } finally {
    await s.close()
  }
}

const timer = (s: Session, text: string) => s.page.getByTestId('recording-timer').filter({ hasText: text }).waitFor()
const writes = (s: Session) => s.host.commands.filter(c => c.name === 'write_temp_file_from_base64')

/**
 * Records until the bar's own timer shows `seconds` and presses OK at that change, from within
 * the page so that the driver's round trips on a loaded machine do not lengthen the recording;
 * resolves with the draft's file.
 */
async function record(s: Session, f: ChatFixture, seconds: number): Promise<string> {
  await s.page.getByTestId('voice-record').click()
  await s.page.getByTestId('recording-bar').waitFor()
  await s.page.evaluate(
    shown =>
      new Promise<void>(resolve => {
        const timer = document.querySelector('[data-testid="recording-timer"]')!
        const check = () => {
          if (timer.textContent !== shown) return
          observer.disconnect()
          document.querySelector<HTMLButtonElement>('[data-testid="recording-ok"]')!.click()
          resolve()
        }
        const observer = new MutationObserver(check)
        observer.observe(timer, { childList: true, characterData: true, subtree: true })
        check()
      }),
    `00:0${seconds}`,
  )
  await expect.poll(() => f.drafts.get(10)?.viewType).toBe('Voice')
  return f.drafts.get(10)!.file!
}

/** A browser whose microphone plays the ffmpeg source, for the tests of one block. */
function microphone(name: string, source: string): () => Browser {
  let browser: Browser
  beforeAll(async () => {
    browser = await launchBrowser({ fakeAudio: wav(name, source) })
  })
  afterAll(async () => {
    await browser?.close()
  })
  return () => browser
}

describe('a microphone playing a tone', () => {
  // a steady tone is taken for noise and suppressed by the browser's input processing: a
  // swelling one is not
  const browser = microphone('tone.wav', 'aevalsrc=0.6*sin(2*PI*440*t)*(0.6+0.4*sin(2*PI*3*t)):s=48000')

  test('a 3 s recording becomes a "Voice" draft: a mono MP3 at 32 kbit/s of 3 ± 0.3 s', async () => {
    await withChat(browser(), async (s, f) => {
      const file = await record(s, f, 3)
      const [written] = writes(s)
      const name = String(written.args.name)
      expect(name).toMatch(/^[0-9a-z]{8}\.mp3$/)
      expect(file).toBe(`/tmp/avelin-test/${name}`)
      expect(f.drafts.get(10)!.fileName).toBe(name)
      // the stored draft keeps its own copy: the temporary file goes
      await expect.poll(() => s.host.commands.filter(c => c.name === 'remove_temp_file').map(c => c.args.path)).toEqual([file])
      mkdirSync(outputDir, { recursive: true })
      const mp3 = join(outputDir, 'voice-message.mp3')
      writeFileSync(mp3, Buffer.from(String(written.args.content), 'base64'))
      const probe = JSON.parse(
        execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_name,channels,bit_rate:format=duration,format_name', '-of', 'json', mp3], { encoding: 'utf8' }),
      )
      expect(probe.format.format_name).toBe('mp3')
      expect(probe.streams[0]).toMatchObject({ codec_name: 'mp3', channels: 1, bit_rate: '32000' })
      expect(Number(probe.format.duration)).toBeGreaterThanOrEqual(2.7)
      expect(Number(probe.format.duration)).toBeLessThanOrEqual(3.3)
      // the draft shows as an attachment, and the recorder waits for it to be sent
      await s.page.getByTestId('composer-attachment').waitFor()
      expect(await s.page.getByTestId('voice-record').count()).toBe(0)
    })
  })

  test('cancel produces nothing: the next recording is the only file written', async () => {
    await withChat(browser(), async (s, f) => {
      await s.page.getByTestId('voice-record').click()
      await s.page.getByTestId('recording-bar').waitFor()
      await timer(s, '00:01')
      // the meter moves with the tone
      await expect.poll(() => s.page.locator('.volume-meter').getAttribute('data-lit')).not.toBe('0')
      await s.axe()
      // the pictures hold no clock: the timer's text is whatever second it is
      await s.shoot('composer-recording-bar')
      await s.page.getByTestId('recording-cancel').click()
      await s.page.getByTestId('voice-record').waitFor()
      expect(await s.page.locator('#composer-textarea').isVisible()).toBe(true)
      expect(f.drafts.has(10)).toBe(false)
      await record(s, f, 1)
      expect(writes(s)).toHaveLength(1)
    })
  })

  test('a double click starts one recording', async () => {
    await withChat(browser(), async (s, f) => {
      await s.page.getByTestId('voice-record').dblclick()
      await timer(s, '00:01')
      expect(s.host.commands.filter(c => c.name === 'check_media_permission')).toHaveLength(1)
      expect(await s.page.getByTestId('recorder-error').count()).toBe(0)
      await s.page.getByTestId('recording-ok').click()
      await expect.poll(() => f.drafts.get(10)?.viewType).toBe('Voice')
      expect(writes(s)).toHaveLength(1)
    })
  })

  test('a refused microphone permission explains itself and records nothing', async () => {
    await withChat(
      browser(),
      async s => {
        await s.page.getByTestId('voice-record').click()
        const alert = s.page.getByTestId('alert-dialog')
        await alert.waitFor()
        expect(await alert.textContent()).toContain('allow Avelin to use your microphone')
        expect(await s.page.getByTestId('recording-bar').count()).toBe(0)
        await s.page.getByTestId('alert-ok').click()
        expect(writes(s)).toHaveLength(0)
      },
      undefined,
      { mediaAccess: 'denied' },
    )
  })

  test('a chat switch during a recording stops it without a draft', async () => {
    await withChat(
      browser(),
      async (s, f) => {
        await s.page.getByTestId('voice-record').click()
        await timer(s, '00:01')
        await s.page.locator('.chat-list-item[data-chat-id="11"]').click()
        await s.page.locator('#chat-section-heading', { hasText: 'Carol' }).waitFor()
        await s.page.getByTestId('voice-record').waitFor()
        expect(await s.page.getByTestId('recording-bar').count()).toBe(0)
        expect(writes(s)).toHaveLength(0)
        expect([...f.drafts.values()].filter(d => d.file)).toEqual([])
      },
      [
        { id: 10, name: 'Bob' },
        { id: 11, name: 'Carol' },
      ],
    )
  })
})

describe('a silent microphone', () => {
  const browser = microphone('silence.wav', 'anullsrc=channel_layout=mono:sample_rate=48000')

  test('cancels after about 1 s with the no-input alert', async () => {
    await withChat(browser(), async (s, f) => {
      await s.page.getByTestId('voice-record').click()
      const started = Date.now()
      const alert = s.page.getByTestId('recorder-error')
      await alert.waitFor()
      // measured, not waited for: the page's own check runs one second after the start
      expect(Date.now() - started).toBeGreaterThanOrEqual(1000)
      expect(Date.now() - started).toBeLessThan(10_000)
      expect(await alert.textContent()).toContain('No sound input! Please check your mic settings & permissions! ⚠️')
      expect(await alert.textContent()).toContain('Unable to record audio')
      expect(await s.page.getByTestId('recording-bar').count()).toBe(0)
      await s.page.getByTestId('alert-ok').click()
      await s.page.getByTestId('voice-record').waitFor()
      expect(writes(s)).toHaveLength(0)
      expect(f.drafts.has(10)).toBe(false)
    })
  })
})
