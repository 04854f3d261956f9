/** Text of any thrown value; the core's error replies are plain objects, not errors. */
export function unknownErrorToString(error: unknown): string {
  if (typeof error !== 'object' || error === null) return 'Error: ' + String(error)
  const withMessage = error as { message?: unknown }
  if (typeof withMessage.message === 'string') return withMessage.message
  if (typeof (error as { toString?: unknown }).toString === 'function' && (error as object).toString !== Object.prototype.toString) {
    return String(error)
  }
  return 'Error: ' + String(error)
}
