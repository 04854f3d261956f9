import { afterEach, describe, expect, it, vi } from 'vitest'
import { DATA_ADDRESS_LIMIT, acquirePlayableAddress, needsPlayableAddress, releasePlayableAddress } from '../src/message/playableMedia'
import { startWhenPlayable } from '../src/message/mediaAddress'

vi.mock('../src/stores', () => ({ SettingsStoreInstance: { state: { desktopSettings: { inChatSoundsVolume: 0.5 } } } }))
vi.mock('../src/system-integration/index', () => ({ shouldShowOSNotificationForCurrentChat: () => false }))

describe('addresses the desktop player reads itself', () => {
  it.each([
    ['avblob://localhost/acc/a.ogg', true],
    ['avsticker://localhost/acc/p/s.webm', true],
    ['/blobs/acc/a.ogg', false],
    ['http://127.0.0.1:4000/blobs/acc/a.ogg', false],
    ['blob:http://localhost/1234', false],
    ['data:audio/wav;base64,AAAA', false],
    ['', false],
  ])('%s needs a data or blob address: %s', (url, needed) => {
    expect(needsPlayableAddress(url)).toBe(needed)
  })
})

describe('one blob for the players of a file', () => {
  afterEach(() => vi.restoreAllMocks())

  function fakes(ok = true, size = DATA_ADDRESS_LIMIT + 1) {
    const fetched = vi.spyOn(globalThis, 'fetch').mockImplementation(async () =>
      ok ? new Response(new Blob([new Uint8Array(size)])) : new Response('gone', { status: 500 }),
    )
    let n = 0
    const made = vi.spyOn(URL, 'createObjectURL').mockImplementation(() => 'blob:made-' + ++n)
    const revoked = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {})
    return { fetched, made, revoked }
  }

  it('is read once, shared, and given back after the last player', async () => {
    const { fetched, revoked } = fakes()
    const url = 'avblob://localhost/acc/shared.ogg'
    const [a, b] = await Promise.all([acquirePlayableAddress(url), acquirePlayableAddress(url)])
    expect(a).toBe('blob:made-1')
    expect(b).toBe(a)
    expect(fetched).toHaveBeenCalledTimes(1)
    releasePlayableAddress(url)
    await Promise.resolve()
    expect(revoked).not.toHaveBeenCalled()
    releasePlayableAddress(url)
    await vi.waitFor(() => expect(revoked).toHaveBeenCalledWith('blob:made-1'))
    // read again by the next player
    expect(await acquirePlayableAddress(url)).toBe('blob:made-2')
    releasePlayableAddress(url)
  })

  it('is a data address up to the limit, which needs no giving back', async () => {
    const { made, revoked } = fakes(true, 5)
    const url = 'avblob://localhost/acc/voice.ogg'
    const address = await acquirePlayableAddress(url)
    expect(address).toBe('data:application/octet-stream;base64,AAAAAAA=')
    expect(made).not.toHaveBeenCalled()
    releasePlayableAddress(url)
    await Promise.resolve()
    expect(revoked).not.toHaveBeenCalled()
  })

  it('falls back to the address itself where the file cannot be read', async () => {
    const { revoked } = fakes(false)
    const url = 'avblob://localhost/acc/missing.ogg'
    expect(await acquirePlayableAddress(url)).toBe(url)
    releasePlayableAddress(url)
    await Promise.resolve()
    expect(revoked).not.toHaveBeenCalled()
  })
})

describe('an autoplaying player from a blob', () => {
  afterEach(() => vi.restoreAllMocks())

  it.each([
    // autoplay, paused at its first canplay, plays
    [true, true, 1],
    [true, false, 0],
    [false, true, 0],
  ])('autoplay %s, paused %s: started %i times, at its first canplay only', (autoplay, paused, started) => {
    const video = document.createElement('video')
    video.autoplay = autoplay
    vi.spyOn(video, 'paused', 'get').mockReturnValue(paused)
    const play = vi.spyOn(video, 'play').mockResolvedValue()
    startWhenPlayable(video)
    expect(play).not.toHaveBeenCalled()
    video.dispatchEvent(new Event('canplay'))
    video.dispatchEvent(new Event('canplay'))
    expect(play).toHaveBeenCalledTimes(started)
  })

  it('is not started once its waiting is stopped', () => {
    const video = document.createElement('video')
    video.autoplay = true
    const play = vi.spyOn(video, 'play').mockResolvedValue()
    startWhenPlayable(video)()
    video.dispatchEvent(new Event('canplay'))
    expect(play).not.toHaveBeenCalled()
  })
})

describe('the in-chat sound', () => {
  afterEach(() => vi.restoreAllMocks())

  const dom = (window as unknown as { happyDOM: { setURL(u: string): void } }).happyDOM
  const before = location.href
  afterEach(() => dom.setURL(before))

  it('plays from its data where the page itself comes from the program scheme', async () => {
    dom.setURL('korvel://localhost/main.html')
    const fetched = vi.spyOn(globalThis, 'fetch').mockImplementation(async () => new Response(new Blob(['wav'], { type: 'audio/wav' })))
    const played: string[] = []
    vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
      played.push(this.src)
      return Promise.resolve()
    })
    const { playIncomingMessageSound } = await import('../src/message-list/incomingSound')
    playIncomingMessageSound()
    playIncomingMessageSound()
    await vi.waitFor(() => expect(played).toEqual(['data:audio/wav;base64,d2F2', 'data:audio/wav;base64,d2F2']))
    expect(fetched).toHaveBeenCalledTimes(1)
    expect(String(fetched.mock.calls[0][0])).toBe('korvel://localhost/audio/sound_in.wav')
  })
})
