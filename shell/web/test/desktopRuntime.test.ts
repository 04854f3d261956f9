import { expect, test, vi } from 'vitest'
import type { Runtime } from '../runtime/types'

// The desktop runtime hands the shell its two channels as it loads. A core request sent before
// the shell has taken them would have its answer dropped, so requests wait for that, in order.
test('core requests wait until the shell has stored the page channels, then go in order', async () => {
  const calls: { cmd: string; args: Record<string, unknown> }[] = []
  let storeChannels: (() => void) | undefined
  const invoke = (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args })
    if (cmd === 'set_main_window_channels') return new Promise<void>(resolve => (storeChannels = resolve))
    return new Promise(() => {})
  }
  class Channel {
    constructor(public onmessage?: (message: unknown) => void) {}
  }
  ;(globalThis as { __avelin?: unknown }).__avelin = { invoke, Channel }
  vi.resetModules()
  await import('../runtime-korvel/runtime')
  const runtime = (globalThis as { r?: Runtime }).r!
  const avelin = runtime.createAvelinConnection(() => {})
  void avelin.rpc.getSystemInfo()
  const requests = () => calls.filter(c => c.cmd === 'avelin_jsonrpc_request').map(c => (c.args.message as { method: string }).method)
  await new Promise(r => setTimeout(r, 0))
  expect(calls[0].cmd).toBe('set_main_window_channels')
  expect(requests()).toEqual([])

  storeChannels!()
  // the start's questions, asked as the script loaded, go first
  const early = ['get_all_accounts', 'get_selected_account_id']
  await vi.waitFor(() => expect(requests()).toEqual([...early, 'get_next_event', 'get_system_info']))
  void avelin.rpc.getSystemInfo()
  expect(requests()).toEqual([...early, 'get_next_event', 'get_system_info', 'get_system_info'])
})
