// The loopback Dovecot and Postfix of tests/mailserver for the browser suites: one private
// instance per suite file, stopped by its own watcher should the test process die first.
import { execFile } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { promisify } from 'node:util'
import type { EnteredLoginParam } from '../../shell/web/src/backend/generated'

const run = promisify(execFile)
const script = resolve(import.meta.dirname, '../mailserver/mailserver.py')

export type MailUser = { name: string; address: string; login: string; password: string }

type Env = {
  host: string
  ports: { imap: number; submission: number } & Record<string, number>
  users: MailUser[]
}

/** Why the servers cannot run here, or null when they can. */
export function mailServerUnavailable(): string | null {
  return process.getuid?.() === 0 ? null : 'the loopback mail servers must be started as root'
}

export class MailServer {
  private counter = 0
  private constructor(
    readonly dir: string,
    readonly env: Env,
  ) {}

  static async start(): Promise<MailServer> {
    const { stdout } = await run('python3', [script, 'start', '--watch-pid', String(process.pid)])
    const dir = stdout.trim()
    return new MailServer(dir, JSON.parse(readFileSync(join(dir, 'env.json'), 'utf8')) as Env)
  }

  async stop(): Promise<void> {
    await run('python3', [script, 'stop', this.dir])
  }

  /** A user of its own for one scenario, so that no mailbox holds another run's mail. */
  async addUser(password?: string): Promise<MailUser> {
    const name = `u${process.pid}-${++this.counter}`
    const { stdout } = await run('python3', [script, 'add-user', this.dir, name, ...(password === undefined ? [] : [password])])
    return JSON.parse(stdout) as MailUser
  }

  /** What a user types into the manual login: this server, STARTTLS on both sides, and the
   * test CA's certificate accepted though no system trusts it. */
  login(user: MailUser): EnteredLoginParam {
    return {
      addr: user.address,
      password: user.password,
      imapServer: this.env.host,
      imapPort: this.env.ports.imap,
      imapSecurity: 'starttls',
      imapUser: null,
      smtpServer: this.env.host,
      smtpPort: this.env.ports.submission,
      smtpSecurity: 'starttls',
      smtpUser: null,
      smtpPassword: null,
      certificateChecks: 'acceptInvalidCertificates',
      oauth2: null,
    }
  }
}
