// A browser session on the real core: a fresh core with as many accounts as asked for, each
// a fresh user of the loopback mail servers configured before the page opens.
import type { Browser } from 'playwright-core'
import { Session, type SessionOptions } from './harness'
import { mailServerUnavailable, type MailServer, type MailUser } from './mail-server'
import { RealCore, rpcWsProgram } from './real-core'

/** Why the real-core suites cannot run here, or null; the reason is printed on the line
 * CTest takes for a skipped run. */
export function realCoreUnavailable(): string | null {
  const reason = mailServerUnavailable() ?? (rpcWsProgram() ? null : 'avelin-rpc-ws is not built')
  if (reason) console.warn(`real-core suite skipped: ${reason}`)
  return reason
}

export type RealAccount = { id: number; user: MailUser }

export type RealSessionOptions = Omit<SessionOptions, 'accounts' | 'selected' | 'realCore'> & {
  /** accounts configured on the mail servers before the page opens; none is a first start */
  configured?: number
  /** the page's socket unrecorded (see RealCore.direct) */
  direct?: boolean
}

export class RealSession {
  private constructor(
    readonly session: Session,
    readonly core: RealCore,
    readonly mail: MailServer,
    /** the configured accounts in order; the first is selected */
    readonly accounts: RealAccount[],
  ) {}

  get page() {
    return this.session.page
  }

  static async open(browser: Browser, mail: MailServer, options: RealSessionOptions = {}): Promise<RealSession> {
    const core = await RealCore.start()
    core.direct = options.direct ?? false
    try {
      const rpc = core.rpc()
      const accounts: RealAccount[] = []
      for (let i = 0; i < (options.configured ?? 0); i++) {
        const user = await mail.addUser()
        const id = await rpc.addAccount()
        await rpc.addOrUpdateTransport(id, mail.login(user))
        accounts.push({ id, user })
      }
      if (accounts.length) await rpc.selectAccount(accounts[0].id)
      const session = await Session.open(browser, { ...options, realCore: core })
      return new RealSession(session, core, mail, accounts)
    } catch (error) {
      await core.stop()
      throw error
    }
  }

  async close(): Promise<void> {
    try {
      await this.session.close()
    } finally {
      await this.core.stop()
    }
  }
}

/** Runs `body` on a real session, fails on anything the page reported, and always closes. */
export async function withRealSession(
  browser: Browser,
  mail: MailServer,
  options: RealSessionOptions,
  body: (s: RealSession) => Promise<void>,
): Promise<void> {
  const s = await RealSession.open(browser, mail, options)
  try {
    await body(s)
    s.session.expectClean()
  } finally {
    await s.close()
  }
}
