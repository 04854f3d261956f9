import type { AccountId } from '../backend/generated'
/** The unread count of the window badge. */
export async function countBadge(
  accountIds: AccountId[],
  fresh: (accountId: AccountId) => Promise<number>,
  muted: (accountId: AccountId) => boolean,
  syncAllAccounts: boolean,
  selected: number | undefined,
): Promise<number> {
  if (!syncAllAccounts && selected !== undefined) return fresh(selected)
  const counts = await Promise.all(accountIds.map(id => (muted(id) ? 0 : fresh(id))))
  return counts.reduce((a, b) => a + b, 0)
}
