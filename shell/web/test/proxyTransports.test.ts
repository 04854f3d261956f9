import { describe, expect, test, vi } from 'vitest'
import {
  addProxy,
  chooseProxy,
  deleteProxy,
  isInvalid,
  looksLikeProxyUrl,
  proxyLabel,
  proxyStateFromStored,
  proxyUrlProblem,
  storedProxyText,
  switchProxy,
  type ProxyState,
} from '../src/dialogs/proxy/proxyState'
import { addTransportQuestion, transportRows, transportTarget } from '../src/dialogs/transports/transportRules'
import type { EnteredLoginParam } from '../src/backend/generated'

describe('proxy URL quick check', () => {
  test.each([
    ['ss://x', true],
    ['socks5://127.0.0.1:1080', true],
    ['s://x', false],
    ['ss://', false],
    ['example.org:1080', false],
    ['ss://a://b', false],
    ['', false],
  ])('%j → %s', (text, expected) => {
    expect(looksLikeProxyUrl(text)).toBe(expected)
  })
})

describe('proxy URL validation', () => {
  const list = ['socks5://a.example:1080']

  test('a URL already in the list is refused before the core is asked', async () => {
    const checkQr = vi.fn()
    expect(await proxyUrlProblem('  socks5://a.example:1080\n', list, checkQr)).toBe('Proxy already exists')
    expect(checkQr).not.toHaveBeenCalled()
  })

  test.each([
    ['a proxy code passes, trimmed', async () => ({ kind: 'proxy' }), undefined],
    ['another kind fails without a text', async () => ({ kind: 'url' }), ''],
    ['a failed check fails with its message', async () => Promise.reject(new Error('bad proxy')), 'bad proxy'],
    ['a JSON-RPC error object fails with its message', async () => Promise.reject({ message: 'no host' }), 'no host'],
  ])('%s', async (_name, checkQr, expected) => {
    const check = vi.fn(checkQr)
    expect(await proxyUrlProblem(' http://b.example:8080 ', list, check)).toBe(expected)
    expect(check).toHaveBeenCalledWith('http://b.example:8080')
  })
})

describe('proxy state and its stored form', () => {
  const three: ProxyState = { enabled: true, proxies: ['socks5://a:1', 'socks5://b:2', 'socks5://c:3'], activeProxy: 'socks5://b:2' }

  test.each([
    ['nothing stored', {}, { enabled: false, proxies: [], activeProxy: null }],
    ['no switch stored, a list', { proxy_url: 'socks5://a:1' }, { enabled: false, proxies: [], activeProxy: null }],
    ['on: the first line is active, empty lines dropped', { proxy_enabled: '1', proxy_url: 'socks5://a:1\n\nsocks5://b:2\n' }, { enabled: true, proxies: ['socks5://a:1', 'socks5://b:2'], activeProxy: 'socks5://a:1' }],
    ['off: none active', { proxy_enabled: '0', proxy_url: 'socks5://a:1' }, { enabled: false, proxies: ['socks5://a:1'], activeProxy: null }],
    ['on with an empty list', { proxy_enabled: '1', proxy_url: '' }, { enabled: true, proxies: [], activeProxy: null }],
  ])('loads %s', (_name, stored, expected) => {
    expect(proxyStateFromStored(stored)).toEqual(expected)
  })

  test('the active proxy is stored first, the others keep their order', () => {
    expect(storedProxyText(three)).toBe('socks5://b:2\nsocks5://a:1\nsocks5://c:3')
    expect(storedProxyText(proxyStateFromStored({ proxy_enabled: '1', proxy_url: storedProxyText(three) })).split('\n')[0]).toBe('socks5://b:2')
  })

  test('deleting the active one of three makes the first remaining active and stores it first', () => {
    const next = deleteProxy(three, 'socks5://b:2')
    expect(next).toEqual({ enabled: true, proxies: ['socks5://a:1', 'socks5://c:3'], activeProxy: 'socks5://a:1' })
    expect(storedProxyText(next)).toBe('socks5://a:1\nsocks5://c:3')
  })

  test('deleting an inactive one only removes it; deleting the last switches off', () => {
    expect(deleteProxy(three, 'socks5://c:3')).toEqual({ ...three, proxies: ['socks5://a:1', 'socks5://b:2'] })
    const one: ProxyState = { enabled: true, proxies: ['socks5://a:1'], activeProxy: 'socks5://a:1' }
    expect(deleteProxy(one, 'socks5://a:1')).toEqual({ enabled: false, proxies: [], activeProxy: null })
  })

  test('switching off keeps the list stored; on makes the first active', () => {
    const off = switchProxy(three, false)
    expect(off).toEqual({ ...three, enabled: false, activeProxy: null })
    expect(storedProxyText(off)).toBe('socks5://a:1\nsocks5://b:2\nsocks5://c:3')
    expect(switchProxy(off, true).activeProxy).toBe('socks5://a:1')
  })

  test('adding and choosing switch on with that proxy active', () => {
    const empty = proxyStateFromStored({})
    expect(addProxy(empty, ' socks5://a:1 ')).toEqual({ enabled: true, proxies: ['socks5://a:1'], activeProxy: 'socks5://a:1' })
    expect(chooseProxy(switchProxy(three, false), 'socks5://c:3')).toEqual({ ...three, activeProxy: 'socks5://c:3' })
  })

  test('only on with an empty list is invalid', () => {
    expect(isInvalid({ enabled: true, proxies: [], activeProxy: null })).toBe(true)
    expect(isInvalid({ enabled: false, proxies: [], activeProxy: null })).toBe(false)
    expect(isInvalid(three)).toBe(false)
  })
})

describe('proxy row labels', () => {
  const legacy = 'ss://' + btoa('chacha20-ietf-poly1305:s3cret@203.0.113.5:8388') + '#home'
  test.each([
    ['http://proxy.example:8080', 'http', 'proxy.example:8080'],
    ['socks5://alice:s3cret@127.0.0.1:1080', 'socks5', '•••@127.0.0.1:1080'],
    ['socks5://alice:s3/cr@et@[::1]:1080/', 'socks5', '•••@[::1]:1080'],
    ['ss://Y2hhY2hhMjAtaWV0Zi1wb2x5MTMwNTpzM2NyZXQ@198.51.100.7:8388/?plugin=x#tag', 'ss', '•••@198.51.100.7:8388'],
    [legacy, 'ss', '•••@203.0.113.5:8388'],
    ['ss://s3cret-not-base64!', 'ss', '•••'],
    ['proxy.example:1080', 'unknown', 'proxy.example:1080'],
  ])('%s', (url, protocol, label) => {
    expect(proxyLabel(url)).toEqual({ protocol, label })
    expect(label).not.toMatch(/s3cr|alice|Y2hh/)
  })
})

describe('adding a relay', () => {
  test('the question names the relay; with several devices it adds the version note', () => {
    expect(addTransportQuestion('Add this relay?', 'relay.example', false)).toBe('Add this relay?\n relay.example')
    expect(addTransportQuestion('Use?', 'bob@relay.example', true)).toBe(
      'Use?\n bob@relay.example\n\nNote if using multi-device:\nbefore changing or adding transports make sure all other devices have at least version 2.33.0 installed. Otherwise they will run out of sync.',
    )
  })

  test.each([
    [{ kind: 'account', domain: 'relay.example' }, 'relay.example'],
    [{ kind: 'login', address: 'bob@relay.example' }, 'bob@relay.example'],
    [{ kind: 'proxy', url: 'ss://x', host: 'x', port: 1 }, null],
  ] as const)('a %j code adds %s', (qr, target) => {
    expect(transportTarget(qr)).toBe(target)
  })

  test('rows split the address and mark the configured one as default', () => {
    const t = (addr: string) => ({ addr, password: '' }) as EnteredLoginParam
    expect(transportRows([t('alice@one.example'), t('alice@two.example')], 'alice@two.example')).toEqual([
      { addr: 'alice@one.example', domain: 'one.example', localPart: 'alice', isDefault: false },
      { addr: 'alice@two.example', domain: 'two.example', localPart: 'alice', isDefault: true },
    ])
  })
})
