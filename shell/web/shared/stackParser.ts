import * as parserModule from 'error-stack-parser'

// The package's CommonJS form exports the parser under `default`, which bundlers wrap once
// more; take whichever object carries `parse`.
type Parser = { parse: (error: Error) => { functionName?: string; fileName?: string; lineNumber?: number; columnNumber?: number; source?: string }[] }
const candidates = [parserModule, (parserModule as { default?: unknown }).default, ((parserModule as { default?: { default?: unknown } }).default)?.default]
export const StackParser = candidates.find(c => typeof (c as Parser | undefined)?.parse === 'function') as Parser
export type StackFrame = ReturnType<Parser['parse']>[number]
