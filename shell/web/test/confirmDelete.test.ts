import { describe, expect, test } from 'vitest'
import { canDeleteForEveryone } from '../src/dialogs/deleteRules'

const chat = { canSend: true, isSelfTalk: false, isEncrypted: true }
const own = { isInfo: false, sender: { id: 1 } }

describe('delete for everyone', () => {
  test.each([
    ['own message in an encrypted chat', own, chat, true],
    ["another user's message", { ...own, sender: { id: 21 } }, chat, false],
    ['an info message', { ...own, isInfo: true }, chat, false],
    ['an unencrypted chat', own, { ...chat, isEncrypted: false }, false],
    ['the self-chat', own, { ...chat, isSelfTalk: true }, false],
    ['a chat that cannot send', own, { ...chat, canSend: false }, false],
  ])('%s', (_, msg, c, offered) => {
    expect(canDeleteForEveryone(msg, c)).toBe(offered)
  })
})
