// The traffic log shows every JSON-RPC message in the developer console and may end up
// in bug reports, so secrets are written as "[redacted]" before a message is printed.
export const REDACTED = '[redacted]'

const SECRET_KEYS = new Set(['password', 'smtpPassword', 'passphrase', 'mail_pw', 'send_pw'])

// Methods whose positional parameter at the given index is a secret text.
const SECRET_PARAMS: Record<string, number[]> = {
  check_qr: [1],
  set_config_from_qr: [1],
  add_transport_from_qr: [1],
  get_backup: [1],
  import_backup: [2],
  export_backup: [2],
  import_self_keys: [2],
  export_self_keys: [2],
}

// Methods whose result is a secret (the QR code of a running backup offer).
const SECRET_RESULTS = new Set(['get_backup_qr', 'get_backup_qr_svg', 'check_qr'])

function redactValue(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(redactValue)
  if (value && typeof value === 'object') {
    const out: Record<string, unknown> = {}
    for (const [k, v] of Object.entries(value)) {
      out[k] = SECRET_KEYS.has(k) && v !== null && v !== undefined ? REDACTED : redactValue(v)
    }
    return out
  }
  return value
}

function redactConfigParams(method: string, params: unknown[]): unknown[] {
  // set_config(account, key, value): login passwords stored as configuration keys
  if (method === 'set_config' && typeof params[1] === 'string' && SECRET_KEYS.has(params[1])) {
    return [params[0], params[1], params[2] === null ? null : REDACTED]
  }
  return params
}

type Message = { method?: string; params?: unknown; result?: unknown; [k: string]: unknown }

/** A copy of a request safe to print. */
export function redactRequest(message: Message): Message {
  const method = message.method ?? ''
  let params: unknown = Array.isArray(message.params) ? message.params.slice() : message.params
  if (Array.isArray(params)) {
    const list = redactConfigParams(method, params)
    for (const i of SECRET_PARAMS[method] ?? []) {
      if (typeof list[i] === 'string') list[i] = REDACTED
    }
    params = list
  }
  return { ...message, params: redactValue(params) }
}

/** A copy of a response safe to print; `method` is the method of the matching request. */
export function redactResponse(message: Message, method: string | undefined): Message {
  if ('result' in message) {
    if (method && SECRET_RESULTS.has(method) && message.result !== null) {
      return { ...message, result: REDACTED }
    }
    return { ...message, result: redactValue(message.result) }
  }
  return message
}
