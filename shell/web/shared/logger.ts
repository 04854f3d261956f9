import { StackParser } from './stackParser'
import { engineStack } from './logHandler'
import type { LogHandler, LogLevelName, RC_Config, StackFrameRecord } from '../runtime/types'

export const LEVELS: { name: LogLevelName; method: 'debug' | 'info' | 'warn' | 'error'; emoji: string; symbol: string }[] = [
  { name: 'DEBUG', method: 'debug', emoji: '🕸️', symbol: '[D]' },
  { name: 'INFO', method: 'info', emoji: 'ℹ️', symbol: '[i]' },
  { name: 'WARNING', method: 'warn', emoji: '⚠️', symbol: '[w]' },
  { name: 'ERROR', method: 'error', emoji: '🚨', symbol: '[E]' },
  { name: 'CRITICAL', method: 'error', emoji: '🚨🚨', symbol: '[C]' },
]

let handler: LogHandler | null = null
let rc: RC_Config | null = null

export function setLogHandler(h: LogHandler, config: RC_Config): void {
  handler = h
  rc = config
}

/** Only for tests: forget the installed handler. */
export function resetLogHandler(): void {
  handler = null
  rc = null
}

// Errors serialise to `{}` by default; give them a form that keeps message and stack, so
// errors passed as log arguments keep their text in the log file.
if (!('toJSON' in Error.prototype)) {
  Object.defineProperty(Error.prototype, 'toJSON', {
    configurable: true,
    writable: true,
    value: function (this: Record<string, unknown>) {
      const out: Record<string, unknown> = {}
      for (const key of Object.getOwnPropertyNames(this)) out[key] = this[key]
      return out
    },
  })
}

// the engine's frames: mapping them through the source maps costs a long page task (the
// first time it loads the maps), and the log file gets the mapped stack of errors anyway
function stackFrames(skip: number): StackFrameRecord[] {
  try {
    return StackParser.parse(engineStack())
      .slice(skip + 1)
      .map(f => ({ functionName: f.functionName, fileName: f.fileName, lineNumber: f.lineNumber, columnNumber: f.columnNumber }))
  } catch {
    return []
  }
}

function log(channel: string, level: number, withStack: boolean, args: unknown[]): void {
  if (!handler || !rc) {
    console.log('Failed to log message - Handler not initialized yet')
    console.log('Log Message: ', channel, level, args.join(' '))
    throw new Error('Failed to log message - Handler not initialized yet')
  }
  const stack: StackFrameRecord[] | string = withStack && channel !== 'core/event' ? stackFrames(3) : []
  const traced = rc['machine-readable-stacktrace'] || typeof stack === 'string'
    ? stack
    : (stack as StackFrameRecord[]).map(f => `${f.functionName ?? ''}@${f.fileName}:${f.lineNumber}`).join('\n')
  const info = LEVELS[level]
  handler(channel, info.name, traced, ...args)
  if (rc['log-to-console']) {
    const prefix = [`%c${info.emoji}%c${channel}`, 'font-family: var(--emojifonts)', 'color:blueviolet']
    if (Array.isArray(traced) && traced.length > 0) console[info.method](...prefix, traced, ...args)
    else console[info.method](...prefix, ...args)
  }
}

export class Logger {
  constructor(readonly channel: string) {}
  debug(...args: unknown[]) {
    if (rc?.['log-debug']) log(this.channel, 0, false, args)
    else if (!handler) log(this.channel, 0, false, args)
  }
  info(...args: unknown[]) { log(this.channel, 1, false, args) }
  warn(...args: unknown[]) { log(this.channel, 2, true, args) }
  error(...args: unknown[]) { log(this.channel, 3, true, args) }
  errorWithoutStackTrace(...args: unknown[]) { log(this.channel, 3, false, args) }
  critical(...args: unknown[]) { log(this.channel, 4, true, args) }
}

export function getLogger(channel: string): Logger {
  return new Logger(channel)
}

export function printProcessLogLevelInfo(): void {
  console.info('Logging Levels:\n' + LEVELS.map(l => `${l.emoji} ${l.name}`).join('\n'))
  console.info(
    'Filter the console with search terms separated by blanks; a leading minus excludes a term, ' +
      'terms with blanks go in double quotes.\n' +
      'A level\'s emoji shows only that level, 👻 only events of accounts that are not selected, ' +
      '📡 only events, [JSONRPC] only JSON-RPC traffic.\n' +
      'Start with --log-debug and --log-to-console for the full log output.',
  )
}

const counters = new Map<string, number>()
export function countCall(label: string): void {
  counters.set(label, (counters.get(label) ?? 0) + 1)
}
export function printCallCounterResult(): void {
  console.table(Object.fromEntries(counters))
}
export function callCounts(): ReadonlyMap<string, number> {
  return counters
}
