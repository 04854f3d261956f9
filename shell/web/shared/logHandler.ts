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

/** The handler the runtimes install: every log line becomes one log command of the host. */
export function makeLogHandler(send: (command: LogCommand) => void): LogHandler {
  return (channel, level, _stack, ...args) => {
    send(buildLogCommand(channel, level, args, new Error()))
  }
}
