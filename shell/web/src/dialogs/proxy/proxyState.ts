// The proxy list of one account as the dialog edits it, its stored form and the labels of
// its rows. Pure: the dialog feeds it the stored values and the core's check.

export type ProxyState = { enabled: boolean; proxies: string[]; activeProxy: string | null }

export const PROXY_KEYS = ['proxy_enabled', 'proxy_url']

export const emptyProxyState = (): ProxyState => ({ enabled: false, proxies: [], activeProxy: null })

/** The state of the stored values; without `proxy_enabled` nothing was ever stored. */
export function proxyStateFromStored(stored: Record<string, string | null>): ProxyState {
  if (stored.proxy_enabled === null || stored.proxy_enabled === undefined) return emptyProxyState()
  const enabled = stored.proxy_enabled === '1'
  const proxies = (stored.proxy_url ?? '').split('\n').filter(line => line !== '')
  return { enabled, proxies, activeProxy: enabled ? (proxies[0] ?? null) : null }
}

/** The stored `proxy_url`: the active proxy first, then the others in list order. */
export function storedProxyText(state: ProxyState): string {
  const rest = state.proxies.filter(p => p !== state.activeProxy)
  return [state.activeProxy ?? '', ...rest].filter(p => p !== '').join('\n')
}

/** Switched on with nothing to use: never stored, and the dialog does not close so. */
export const isInvalid = (state: ProxyState) => state.enabled && state.proxies.length === 0

/** Enables the add button: a scheme of at least two letters ("ss"), "://" once, something after it. */
export function looksLikeProxyUrl(text: string): boolean {
  const parts = text.split('://')
  return parts.length === 2 && parts[0].length >= 2 && parts[1].length >= 1
}

export type CheckQr = (text: string) => Promise<{ kind: string }>

/** Why a URL cannot be added: undefined when it can; an empty text when the core only said no. */
export async function proxyUrlProblem(url: string, proxies: string[], checkQr: CheckQr): Promise<string | undefined> {
  const trimmed = url.trim()
  if (proxies.includes(trimmed)) return 'Proxy already exists'
  try {
    const qr = await checkQr(trimmed)
    return qr.kind === 'proxy' ? undefined : ''
  } catch (error) {
    return error instanceof Error ? error.message : String((error as { message?: unknown })?.message ?? error)
  }
}

export const addProxy = (state: ProxyState, url: string): ProxyState => ({
  enabled: true,
  proxies: [...state.proxies, url.trim()],
  activeProxy: url.trim(),
})

export const chooseProxy = (state: ProxyState, url: string): ProxyState => ({ ...state, enabled: true, activeProxy: url })

export function deleteProxy(state: ProxyState, url: string): ProxyState {
  const proxies = state.proxies.filter(p => p !== url)
  if (proxies.length === 0) return emptyProxyState()
  if (state.activeProxy !== url) return { ...state, proxies }
  return { ...state, proxies, activeProxy: proxies[0] }
}

export const switchProxy = (state: ProxyState, on: boolean): ProxyState => ({
  ...state,
  enabled: on,
  activeProxy: on ? (state.proxies[0] ?? null) : null,
})

const HIDDEN = '•••'

/** Host and port of a Shadowsocks URL whose whole part is one base64 text ("method:secret@host:port"). */
function shadowsocksServer(encoded: string): string | null {
  try {
    const decoded = atob(decodeURIComponent(encoded).replace(/-/g, '+').replace(/_/g, '/'))
    const at = decoded.lastIndexOf('@')
    return at < 0 ? null : decoded.slice(at + 1)
  } catch {
    return null
  }
}

/**
 * What a row shows of a proxy URL: the protocol, and scheme-less the host and port. Whatever
 * comes before the last "@" (a login and password, or a Shadowsocks secret) is shown as
 * "•••"; so is a Shadowsocks URL that is one base64 text.
 */
export function proxyLabel(url: string): { protocol: string; label: string } {
  const split = url.indexOf('://')
  const protocol = split < 0 ? 'unknown' : url.slice(0, split)
  const rest = split < 0 ? url : url.slice(split + 3)
  const at = rest.lastIndexOf('@')
  const server = (text: string) => text.split(/[/?#]/)[0]
  if (split < 0 && at < 0) return { protocol, label: url }
  if (at >= 0) return { protocol, label: `${HIDDEN}@${server(rest.slice(at + 1))}` }
  if (protocol.toLowerCase() === 'ss') {
    const host = shadowsocksServer(server(rest))
    return { protocol, label: host === null ? HIDDEN : `${HIDDEN}@${server(host)}` }
  }
  return { protocol, label: server(rest) }
}
