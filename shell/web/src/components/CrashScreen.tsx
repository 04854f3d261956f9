import React from 'react'
import { runtime } from '../../runtime/runtime'
import { getLogger } from '../../shared/logger'

const log = getLogger('renderer/CrashScreen')
export const ISSUE_TRACKER = 'https://github.com/avelin-chat/avelin-desktop/issues'

function errorText(error: unknown): string {
  if (error instanceof Error) {
    return (error.stack ?? '[no stack trace provided]').replace(/file:\/\/[^\s)]*?\/html-dist\//g, '').replace(/http:\/\/[^/\s)]+\//g, '')
  }
  return JSON.stringify(error)
}

type State = { error: unknown; hasError: boolean; key?: unknown; time?: number }

function CrashPage({ error, prefix }: { error: unknown; prefix?: string }) {
  const info = (() => {
    try {
      return runtime.getRuntimeInfo().buildInfo
    } catch {
      return { VERSION: '?', GIT_REF: '?' }
    }
  })()
  const logPath = (() => {
    try {
      return runtime.getCurrentLogLocation()
    } catch {
      return ''
    }
  })()
  return (
    <div className="crash-screen" data-testid="crash-screen">
      <h1>Ooops something crashed</h1>
      <p>
        Please restart Avelin, if this problem persists please notify the developers on github issues (
        <button type="button" className="link-button" onClick={() => runtime.openLink(ISSUE_TRACKER)}>
          {ISSUE_TRACKER}
        </button>
        )
      </p>
      <div className="crash-buttons">
        <button type="button" className="av-button" onClick={() => runtime.reloadWebContent()}>
          Reload
        </button>
        <button type="button" className="av-button" onClick={() => runtime.openLogFile()}>
          Open Logfile
        </button>
      </div>
      <pre>
        {prefix}
        {errorText(error)}
      </pre>
      <p>
        Full Log under{' '}
        <button type="button" className="link-button" onClick={() => runtime.openLogFile()}>
          {logPath}
        </button>
      </p>
      <p>
        Avelin Version: {info.VERSION} (git: {info.GIT_REF})
      </p>
    </div>
  )
}

/** Catches rendering failures of the whole interface. */
export class CrashScreen extends React.Component<{ children: React.ReactNode }, State> {
  state: State = { error: null, hasError: false }
  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error, hasError: true }
  }
  componentDidCatch(error: unknown) {
    log.error('The app crashed:', error)
  }
  render() {
    return this.state.hasError ? <CrashPage error={this.state.error} /> : this.props.children
  }
}

/** Around the message list only: recovers when its key (the open chat) changes. */
export class RecoverableCrashScreen extends React.Component<{ children: React.ReactNode; reset_on_change_key: unknown }, State> {
  state: State = { error: null, hasError: false }
  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error, hasError: true, time: Date.now() }
  }
  componentDidCatch(error: unknown) {
    this.setState({ key: this.props.reset_on_change_key })
    log.error('message list crashed:', error)
  }
  componentDidUpdate() {
    if (this.state.hasError && this.state.key !== undefined && this.state.key !== this.props.reset_on_change_key) {
      this.setState({ hasError: false, error: null, key: undefined })
    }
  }
  render() {
    if (!this.state.hasError) return this.props.children
    return <CrashPage error={this.state.error} prefix={`${String(this.state.key)}:${this.state.time}\n`} />
  }
}
