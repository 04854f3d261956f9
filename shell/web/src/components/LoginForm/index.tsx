import React, { useEffect, useMemo, useRef, useState } from 'react'
import type { EnteredLoginParam } from '../../backend/generated'
import { useTranslationFunction } from '../../i18n'
import { getLogger } from '../../../shared/logger'
import { runtime } from '../../../runtime/runtime'
import { OrvaneInput, OrvaneSelect } from '../FormControls'
import { Collapse } from '../shared'
import Icon from '../Icon'
import { applyLoginField } from './rules'
import { type HintRequest, useProviderHint } from './data'
import { services } from '../../services'

const log = getLogger('renderer/loginForm')

export default function LoginForm({
  credentials,
  setCredentials,
  isEditing = false,
}: {
  credentials: EnteredLoginParam
  setCredentials: (c: EnteredLoginParam) => void
  isEditing?: boolean
}) {
  const tx = useTranslationFunction()
  const [advanced, setAdvanced] = useState(false)
  const [asked, setAsked] = useState<HintRequest>(null)
  const hint = useProviderHint(asked)
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null)

  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current)
  }, [])

  const onChange = (event: React.ChangeEvent<HTMLInputElement | HTMLSelectElement>) => {
    const { id, value } = event.target
    const next = applyLoginField(credentials, id, value)
    if (!next) {
      log.warn('unknown credentials key', id)
      return
    }
    if (id === 'addr' && value === '') setAsked(null)
    setCredentials(next)
  }

  const onAddrBlur = () => {
    const addr = credentials.addr
    if (!addr) return
    if (timer.current) clearTimeout(timer.current)
    timer.current = setTimeout(() => {
      const accountId = services.selectedAccountId
      setAsked(accountId === undefined ? null : { accountId, addr })
    }, 500)
  }

  const security = useMemo<[string, string][]>(
    () => [
      ['automatic', tx('automatic')],
      ['ssl', 'SSL/TLS'],
      ['starttls', 'STARTTLS'],
      ['plain', tx('off')],
    ],
    [tx],
  )
  const str = (v: string | number | null) => (v === null ? '' : String(v))

  return (
    <div className="login-form">
      <OrvaneInput id="addr" placeholder={tx('email_address')} value={credentials.addr} disabled={isEditing} onChange={onChange} onBlur={onAddrBlur} />
      <OrvaneInput id="password" type="password" placeholder={tx('existing_password')} value={credentials.password} onChange={onChange} />
      {/* the core never hands out a stored password; an empty field keeps it */}
      {isEditing && <p className="text login-password-hint">{tx('login_password_keep_hint')}</p>}
      {hint?.beforeLoginHint && (
        <div className={'before-login-hint' + (hint.status === 3 ? ' broken' : '')}>
          <p>{hint.beforeLoginHint}</p>
          <button type="button" className="link-button" onClick={() => runtime.openLink(hint.overviewPage)}>
            {tx('more_info_desktop')}
          </button>
        </div>
      )}
      <p className="text">{tx('login_advanced_hint')}</p>
      <button type="button" className="advanced-toggle" aria-expanded={advanced} aria-controls="login-advanced" onClick={() => setAdvanced(a => !a)}>
        {tx('menu_more_options')}
        <Icon icon="chevron-right" size={16} className={advanced ? 'rotate-90' : ''} />
      </button>
      <Collapse isOpen={advanced} id="login-advanced">
        <h2 className="login-heading">{tx('login_inbox')}</h2>
        <OrvaneInput id="imapUser" label={tx('login_imap_login')} placeholder={tx('automatic')} value={str(credentials.imapUser)} onChange={onChange} />
        <OrvaneInput id="imapServer" label={tx('login_imap_server')} placeholder={tx('automatic')} value={str(credentials.imapServer)} onChange={onChange} />
        <OrvaneInput id="imapPort" type="number" min={0} max={65535} label={tx('login_imap_port')} placeholder={tx('def')} value={str(credentials.imapPort)} onChange={onChange} />
        <OrvaneSelect id="imapSecurity" label={tx('login_imap_security')} value={credentials.imapSecurity ?? 'automatic'} options={security} onChange={onChange} />
        <h2 className="login-heading">{tx('login_outbox')}</h2>
        <OrvaneInput id="smtpUser" label={tx('login_smtp_login')} placeholder={tx('automatic')} value={str(credentials.smtpUser)} onChange={onChange} />
        <OrvaneInput id="smtpPassword" type="password" label={tx('login_smtp_password')} placeholder={tx('automatic')} value={str(credentials.smtpPassword)} onChange={onChange} />
        <OrvaneInput id="smtpServer" label={tx('login_smtp_server')} placeholder={tx('automatic')} value={str(credentials.smtpServer)} onChange={onChange} />
        <OrvaneInput id="smtpPort" type="number" min={0} max={65535} label={tx('login_smtp_port')} placeholder={tx('def')} value={str(credentials.smtpPort)} onChange={onChange} />
        <OrvaneSelect id="smtpSecurity" label={tx('login_smtp_security')} value={credentials.smtpSecurity ?? 'automatic'} options={security} onChange={onChange} />
        <OrvaneSelect
          id="certificateChecks"
          label={tx('login_certificate_checks')}
          value={credentials.certificateChecks ?? 'automatic'}
          options={[
            ['automatic', tx('automatic')],
            ['strict', tx('strict')],
            ['acceptInvalidCertificates', tx('accept_invalid_certificates')],
          ]}
          onChange={onChange}
        />
      </Collapse>
    </div>
  )
}
