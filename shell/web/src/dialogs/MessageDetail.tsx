import React from 'react'
import { useMessage, useMessageInfo, useReadReceipts } from '../message/data'
import { useTranslationFunction } from '../i18n'
import { Avatar } from '../components/shared'
import { DialogBody, DialogContent, DialogWithHeader, type DialogProps } from '../components/Dialog'
import { withoutBidiControls } from '../message/bidi'
import { useServices } from '../services'

const longTime = (seconds: number) =>
  `${new Date(seconds * 1000).toLocaleString(undefined, { dateStyle: 'full', timeStyle: 'long' })} (${seconds * 1000})`

/** A message's technical information and who has read it. */
export default function MessageDetail({ id, onClose }: { id: number } & DialogProps) {
  const tx = useTranslationFunction()
  const accountId = useServices().selectedAccountId!
  const message = useMessage(accountId, id)
  const info = useMessageInfo(accountId, id)
  const receipts = useReadReceipts(accountId, id)

  return (
    <DialogWithHeader title={tx('menu_message_details')} onClose={onClose} dataTestid="message-detail-dialog">
      <DialogBody>
        <DialogContent paddingBottom>
          {receipts && 'error' in receipts && <p className="message-detail-error">{tx('error_x', 'Failed to fetch read receipts:\n' + receipts.error)}</p>}
          {receipts && 'list' in receipts && receipts.list.length > 0 && (
            <section className="message-detail-receipts" data-testid="read-receipts">
              <h3>✓✓ {tx('read_by')}</h3>
              <ul>
                {receipts.list.map(r => {
                  const c = receipts.contacts[r.contactId]
                  const at = new Date(r.timestamp * 1000)
                  return (
                    <li key={r.contactId}>
                      <Avatar avatarPath={c.profileImage} color={c.color} displayName={c.displayName} className="small" />
                      <span className="message-detail-reader">
                        <b>{withoutBidiControls(c.displayName)}</b>
                        {!c.isVerified && <span className="message-detail-address">{c.address}</span>}
                      </span>
                      <span className="message-detail-read-at">
                        {at.toLocaleDateString(undefined, { dateStyle: 'short' })} {at.toLocaleTimeString()}
                      </span>
                    </li>
                  )
                })}
              </ul>
            </section>
          )}
          <pre className="message-detail-info" data-testid="message-info">
            {info}
          </pre>
          {message && (
            <table className="message-detail-table">
              <tbody>
                <tr>
                  <th scope="row">{tx('message_detail_sent_desktop')}</th>
                  <td>{longTime(message.timestamp)}</td>
                </tr>
                {message.receivedTimestamp !== 0 && (
                  <tr>
                    <th scope="row">{tx('message_detail_received_desktop')}</th>
                    <td>{longTime(message.receivedTimestamp)}</td>
                  </tr>
                )}
                <tr>
                  <th scope="row">messageId</th>
                  <td>{message.id}</td>
                </tr>
                {message.isEdited && (
                  <tr>
                    <th scope="row">{tx('edited')}</th>
                    <td>{tx('yes')}</td>
                  </tr>
                )}
              </tbody>
            </table>
          )}
        </DialogContent>
      </DialogBody>
    </DialogWithHeader>
  )
}
