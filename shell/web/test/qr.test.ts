import { describe, expect, test } from 'vitest'
import { isInviteLink, mailtoMessageText, parseMailto, processQrText, readInviteLink, routeLink, ScanContext, type QrDeps } from '../src/qr'
import type { Qr } from '../src/backend/generated'

function fakeDeps(qr: Qr | null, opts: { configured: boolean; brisko?: boolean; confirm?: boolean; transportAdded?: boolean }) {
  const calls: string[] = []
  const deps: QrDeps = {
    tx: (key, subs) => (subs ? `${key}(${[subs].flat().join(',')})` : key),
    processQr: async (_a, text) => {
      if (!qr) throw new Error('cannot parse')
      return { qr, scannedText: text }
    },
    isConfigured: async () => opts.configured,
    getConfig: async (_a, key) => (key === 'is_brisko' ? (opts.brisko ? '1' : '0') : key === 'bcc_self' ? '1' : null),
    getContactName: async () => 'Bob',
    setConfigFromQr: async () => void calls.push('set_config_from_qr'),
    alert: async m => void calls.push(`alert ${m}`),
    confirm: async o => {
      calls.push(`confirm ${o.message}`)
      return opts.confirm ?? true
    },
    openMailto: async (_a, t) => void calls.push(`mailto ${t}`),
    secureJoin: async () => {
      calls.push('secureJoin')
      return 12
    },
    openChat: (_a, c) => void calls.push(`openChat ${c}`),
    startInstantOnboarding: async () => void calls.push('instantOnboarding'),
    openAddTransport: async (_a, _t, target, multi) => {
      calls.push(`addTransport ${target} ${multi}`)
      return opts.transportAdded ?? true
    },
    openTransports: () => void calls.push('transports'),
    openReceiveBackup: () => void calls.push('receiveBackup'),
    openProxy: (_a, url) => void calls.push(`proxy ${url}`),
    openCopyContent: m => void calls.push(`copy ${m}`),
    log: { error: () => {} },
  }
  return { deps, calls }
}

const D = ScanContext.DEFAULT
const O = ScanContext.OTHER_SERVER
const T = ScanContext.TRANSFER_BACKUP

describe('processing a scanned code', () => {
  test.each([
    // kind / text, context, configured, brisko → what happens
    [null, 'garbage', D, true, false, ['alert qrscan_failed\n\ngarbage']],
    [{ kind: 'backupTooNew' }, 'x', D, false, false, ['alert multidevice_receiver_needs_update']],
    [{ kind: 'text', text: 'x' }, 'x', T, false, false, ['alert qraccount_qr_code_cannot_be_used']],
    [{ kind: 'backup2', auth_token: '', node_addr: '' }, 'b', T, true, false, ['alert need_to_be_logged_out']],
    [{ kind: 'backup2', auth_token: '', node_addr: '' }, 'b', T, false, false, ['receiveBackup']],
    [{ kind: 'url', url: 'https://x' }, 'https://x', O, false, false, ['alert qraccount_qr_code_cannot_be_used']],
    [{ kind: 'addr', contact_id: 3, draft: null }, 'mailto:a@b', D, true, true, ['alert invalid_unencrypted_explanation']],
    [{ kind: 'addr', contact_id: 3, draft: null }, 'MAILTO:a@b', D, true, false, ['mailto MAILTO:a@b']],
    [{ kind: 'proxy', url: 'socks5://p', host: 'p', port: 1 }, 'socks5://p', D, false, false, ['alert need_to_be_logged_in']],
    [{ kind: 'account', domain: 'relay.example' }, 'avaccount:relay.example', D, true, false, ['addTransport relay.example true', 'transports']],
    [{ kind: 'login', address: 'a@b' }, 'avlogin:a@b', D, false, false, ['instantOnboarding']],
    [{ kind: 'askVerifyGroup', grpname: 'G', grpid: 'g', contact_id: 2 }, 'i', D, false, false, ['instantOnboarding']],
    [{ kind: 'askVerifyGroup', grpname: 'G', grpid: 'g', contact_id: 2 }, 'i', O, true, false, ['secureJoin', 'openChat 12']],
    [{ kind: 'fprOk', contact_id: 2 }, 'f', D, true, false, ['confirm The fingerprint of Bob is valid!']],
    [{ kind: 'withdrawVerifyGroup', grpname: 'G' }, 'w', D, true, false, ['confirm withdraw_verifygroup_explain(G)', 'set_config_from_qr']],
    [{ kind: 'reviveJoinBroadcast', name: 'C' }, 'r', D, true, false, ['confirm revive_verifycontact_explain', 'set_config_from_qr']],
    [{ kind: 'proxy', url: 'socks5://p', host: 'p', port: 1 }, 'socks5://p', D, true, false, ['confirm proxy_use_proxy_confirm(socks5://p)', 'proxy socks5://p']],
    [{ kind: 'proxy', url: 'socks5://u:pw@p:1', host: 'p', port: 1 }, 'socks5://u:pw@p:1', D, true, false, ['confirm proxy_use_proxy_confirm(socks5://•••@p:1)', 'proxy socks5://u:pw@p:1']],
    [{ kind: 'url', url: 'https://x' }, 'https://x', D, true, false, ['copy qrscan_contains_url(https://x)']],
    [{ kind: 'text', text: 'hi' }, 'hi', D, true, false, ['copy qrscan_contains_text(hi)']],
    [{ kind: 'text', text: 'hi' }, 'hi', D, false, false, ['alert qraccount_qr_code_cannot_be_used']],
  ] as [Qr | null, string, ScanContext, boolean, boolean, string[]][])('%j %s in %s, configured %s, relay family %s', async (qr, text, context, configured, brisko, expected) => {
    const { deps, calls } = fakeDeps(qr, { configured, brisko })
    let callbacks = 0
    await processQrText(deps, 1, text, context, () => callbacks++)
    expect(calls).toEqual(expected)
    expect(callbacks).toBe(1)
  })

  test('a declined withdraw changes nothing; a transport dialog closed without adding opens nothing', async () => {
    const a = fakeDeps({ kind: 'withdrawVerifyContact', contact_id: 3, fingerprint: 'F', invitenumber: 'i', authcode: 'a' }, { configured: true, confirm: false })
    await processQrText(a.deps, 1, 'w')
    expect(a.calls).toEqual(['confirm withdraw_verifycontact_explain'])
    const b = fakeDeps({ kind: 'account', domain: 'r' }, { configured: true, transportAdded: false })
    await processQrText(b.deps, 1, 'a')
    expect(b.calls).toEqual(['addTransport r true'])
  })

  test('the callback runs once even when a step throws', async () => {
    const { deps } = fakeDeps({ kind: 'askVerifyContact', contact_id: 2, fingerprint: '', invitenumber: '', authcode: '' }, { configured: false })
    deps.startInstantOnboarding = async () => {
      throw new Error('boom')
    }
    let callbacks = 0
    await expect(processQrText(deps, 1, 'x', D, () => callbacks++)).rejects.toThrow('boom')
    expect(callbacks).toBe(1)
  })
})

describe('mailto and invitation links', () => {
  test.each([
    ['mailto:alice@example.org', { to: 'alice@example.org' }],
    ['MAILTO:Alice%40example.org ', { to: 'Alice@example.org' }],
    ['mailto:?to=bob@example.org&subject=Hi', { to: 'bob@example.org', subject: 'Hi' }],
    ['mailto:?subject=Hello%20there&body=Line%201', { to: null, subject: 'Hello there', body: 'Line 1' }],
    ['mailto:%20carol@example.org%20?body=', { to: 'carol@example.org' }],
  ])('%s', (text, expected) => {
    expect(parseMailto(text)).toEqual(expected)
  })

  test('a text that is no mailto link fails with its text', () => {
    expect(() => parseMailto('https://x')).toThrow("not a mailto link, doesn't start with 'mailto:': https://x")
  })

  test.each([
    [{ subject: 'S', body: 'B' }, 'S\n\nB'],
    [{ subject: 'S' }, 'S'],
    [{ body: 'B' }, 'B'],
    [{}, undefined],
  ])('message text of %j', (parts, text) => expect(mailtoMessageText(parts)).toBe(text))

  test.each([
    ['https://i.avelin.chat/#abc', true],
    ['HTTPS://I.AVELIN.CHAT/#ABC', true],
    ['https://i.avelin.chat/abc', false],
    ['https://i.avelin.chat.evil.org/#x', false],
    ['http://i.avelin.chat/#x', false],
  ])('invite link %s → %s', (text, yes) => expect(isInviteLink(text)).toBe(yes))

  const FPR = 'https://i.avelin.chat/#5AF57872BB79FE5C92531065EF69D27D9F034DD9'
  test.each([
    [`${FPR}&i=Nv&s=m1&a=bob%40example.test&n=Bob+B%C3%A4r`, { kind: 'contact', name: 'Bob Bär', address: 'bob@example.test' }],
    [`${FPR}&i=Nv&s=m1&a=bob%40example.test`, { kind: 'contact', name: 'bob@example.test', address: 'bob@example.test' }],
    [`${FPR}&i=Nv&s=m1&a=bob%40example.test&n=Robert_`, { kind: 'contact', name: 'Robert…', address: 'bob@example.test' }],
    [`${FPR}&x=g1&i=Nv&s=m1&a=bob%40example.test&n=Bob&g=Team+A`, { kind: 'group', name: 'Team A' }],
    // still being typed: no tokens yet, a broken escape
    [`${FPR}&i=Nv&a=bob%40e`, { kind: 'other' }],
    [`${FPR}&i=Nv&s=m1&a=bob%4`, { kind: 'other' }],
    [`${FPR}&i=Nv&s=m1&a=bob%40e&g=Team`, { kind: 'contact', name: 'bob@e', address: 'bob@e' }],
  ])('invite link %s names %o', (link, want) => expect(readInviteLink(link)).toEqual(want))

  test.each([
    ['mailto:a@b', 'mailto'],
    ['MAILTO:a@b', 'mailto'],
    ['Mailto:a@b', 'mailto'],
    ['HTTPS://x', 'browser'],
    ['ftp://x', 'copy'],
    ['file:///etc', 'copy'],
  ])('link %s goes to %s', (link, route) => expect(routeLink(link)).toBe(route))
})
