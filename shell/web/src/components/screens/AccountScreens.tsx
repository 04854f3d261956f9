import React, { useContext, useEffect } from 'react'
import { runtime } from '../../../runtime/runtime'
import { avatarInitial } from '../../../shared/util'
import type { Account, AccountId } from '../../backend/generated'
import { ScreenContext } from '../../contexts'
import { useTranslationFunction } from '../../i18n'
import Dialog, { DialogBody, DialogContent, DialogFooter, DialogHeader, FooterActionButton, FooterActions } from '../Dialog'
import { ImageBackdrop } from '../shared'
import { useAccountInfo, useAccountSize } from './data'

export function NoAccountSelectedScreen() {
  const tx = useTranslationFunction()
  return (
    <div className="no-account-selected-screen" data-korvel-drag-region>
      <div className="box" data-testid="no-account-selected">
        {tx('no_account_selected')}
      </div>
    </div>
  )
}

export function AccountDeletionScreen({ selectedAccountId, onDeleteAccount }: { selectedAccountId: AccountId; onDeleteAccount: (id: number) => Promise<void> }) {
  const tx = useTranslationFunction()
  const { changeScreen } = useContext(ScreenContext)
  const account = useAccountInfo(selectedAccountId)
  const size = useAccountSize(selectedAccountId)

  const back = () => {
    if (!account) return
    changeScreen(account.kind === 'Configured' ? 'main' : 'welcome')
  }

  return (
    <ImageBackdrop variant="deletion">
      <Dialog onClose={back} width={400} fixed dataTestid="account-deletion-dialog" backdropDragAreaOnKorvelRuntime>
        <DialogHeader title={tx('delete_account')} onClickBack={account ? back : undefined} />
        <DialogBody>
          <DialogContent>
            <p>{tx('delete_account_ask')}</p>
            {account?.kind === 'Configured' && (
              <div className="account-card">
                <AccountAvatar account={account} />
                <div className="details">
                  <b>{account.displayName}</b>
                  <div>{account.addr}</div>
                  <div className="size">{size}</div>
                </div>
              </div>
            )}
            {account && (
              <p>
                {account.kind === 'Configured' ? tx('delete_account_explain_with_name', account.addr ?? '') : tx('unconfigured_account')}
              </p>
            )}
          </DialogContent>
        </DialogBody>
        <DialogFooter>
          <FooterActions>
            <FooterActionButton onClick={back}>{tx('cancel')}</FooterActionButton>
            <FooterActionButton styling="danger" onClick={() => void onDeleteAccount(selectedAccountId)} dataTestid="delete-account">
              {tx('delete')}
            </FooterActionButton>
          </FooterActions>
        </DialogFooter>
      </Dialog>
    </ImageBackdrop>
  )
}

function AccountAvatar({ account }: { account: Extract<Account, { kind: 'Configured' }> }) {
  const ref = React.useRef<HTMLDivElement>(null)
  useEffect(() => ref.current?.style.setProperty('--avatar-color', account.color), [account.color])
  if (account.profileImage) {
    return <img className="avatar" src={runtime.transformBlobURL(account.profileImage)} alt="" />
  }
  return (
    <div ref={ref} className="avatar initial" aria-hidden="true">
      {avatarInitial(account.displayName ?? '', account.addr ?? undefined)}
    </div>
  )
}

