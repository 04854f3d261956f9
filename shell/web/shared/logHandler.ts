import { StackParser, type StackFrame } from './stackParser'
import type { LogHandler, LogLevelName } from '../runtime/types'

export type LogCommand = {
  level: number
  message: string
  location: string
  file: null
  line: null
  keyValues?: { stack_trace: string }
}

const LEVEL_NUMBERS: Record<LogLevelName, number> = { DEBUG: 2, INFO: 3, WARNING: 4, ERROR: 5, CRITICAL: 5 }

function formatArg(arg: unknown): string {
  if (typeof arg === 'string') return arg
  if (arg instanceof Error) return JSON.stringify({ message: arg.message, stack: arg.stack })
  try {
    return typeof arg === 'object' ? JSON.stringify(arg) : String(arg)
  } catch {
    return String(arg)
  }
}

/**
 * Frames of a call stack in either engine's form (WebKit "name@url:line:col", Chromium
 * "at name (url:line:col)"), with the logging machinery's own frames dropped.
 */
export function callerFrames(error: Error, skip: number) {
  let frames: StackFrame[]
  try {
    frames = StackParser.parse(error)
  } catch {
    return []
  }
  return frames
    .slice(skip)
    .filter(f => f.functionName && f.fileName !== '[native code]' && f.source !== '[native code]')
}

export function buildLogCommand(channel: string, level: LogLevelName, args: unknown[], stackOf: Error, skip = 3): LogCommand {
  const frames = callerFrames(stackOf, skip)
  const fn = frames[0]?.functionName
  const location = ':JS::' + channel.replace(/\//g, '::') + (fn ? '::' + fn : '')
  const command: LogCommand = {
    level: LEVEL_NUMBERS[level],
    message: args.map(formatArg).join(', '),
    location,
    file: null,
    line: null,
  }
  if (command.level === 5) {
    command.keyValues = {
      stack_trace: JSON.stringify(
        frames.map(f => ({ functionName: f.functionName, fileName: f.fileName, lineNumber: f.lineNumber, columnNumber: f.columnNumber })),
      ),
    }
  }
  return command
}

type WithPrepare = { prepareStackTrace?: unknown }

/**
 * The call stack as the engine writes it, bypassing the source-map support: mapping loads
 * the source maps synchronously, which would hold up the start-up at its first log line.
 * The bundle keeps its function names, so the location still names the caller.
 */
export function engineStack(): Error {
  const E = Error as unknown as WithPrepare
  const previous = E.prepareStackTrace
  E.prepareStackTrace = undefined
  try {
    const error = new Error()
    void error.stack
    return error
  } finally {
    E.prepareStackTrace = previous
  }
}

/** The handler the runtimes install: every log line becomes one log command of the host. */
export function makeLogHandler(send: (command: LogCommand) => void): LogHandler {
  return (channel, level, stack, ...args) => {
    // errors get the mapped stack, to point at the sources; other lines only need the caller,
    // and so do errors logged without a stack trace: mapping costs a page task, which a line
    // logged while new mail comes in must not
    const mapped = (level === 'ERROR' || level === 'CRITICAL') && stack.length > 0
    // frames of the logging machinery: this handler, the logger's two (and engineStack)
    send(buildLogCommand(channel, level, args, mapped ? new Error() : engineStack(), mapped ? 3 : 4))
  }
}
