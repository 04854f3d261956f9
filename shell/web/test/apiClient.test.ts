import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, test } from 'vitest'
import { AccountId, ChatId, ContactId, MsgId, RawClient, type FullChat, type Qr } from '../src/backend/generated'

const doc = JSON.parse(readFileSync(join(import.meta.dirname, '../../../jsonrpc/openrpc.json'), 'utf8')) as {
  methods: { name: string; params: unknown[] }[]
}

describe('the API client generated from the API description', () => {
  test('has every method of the API, each sending its wire name with the parameters in order', async () => {
    const sent: [string, unknown[]][] = []
    const client = new RawClient(async (method, params) => void sent.push([method, params]))
    const methods = client as unknown as Record<string, (...p: unknown[]) => Promise<unknown>>
    const asked = doc.methods.map(m => [m.name, m.params.map((_, i) => i + 1)] as [string, unknown[]])
    for (const [wire, params] of asked) {
      const name = wire.replace(/_(\w)/g, (_, c: string) => c.toUpperCase())
      expect(typeof methods[name], name).toBe('function')
      await methods[name](...params)
    }
    expect(sent).toEqual(asked)
  })

  test('holds the records and parameters the API declares', () => {
    const client = new RawClient(async () => null)
    const chat = {} as FullChat
    const qr = { kind: 'askVerifyContact' } as Qr & { kind: 'askVerifyContact' }
    // checked by the type check: each line must fail it
    const refused = () => {
      // @ts-expect-error a field the API does not send
      void chat.isOutBroadcast
      // @ts-expect-error a chat id is a number
      void client.getFullChatById(1, '12')
      // @ts-expect-error a parameter the method does not take
      void client.getFullChatById(1, 12, true)
      // @ts-expect-error a scanned contact may be unknown
      const contactId: number = qr.contact_id
      // @ts-expect-error a view type the API does not know
      void client.getChatMedia(1, null, 'VideochatInvitation', null, null)
      return contactId
    }
    expect(typeof refused).toBe('function')
  })

  test('keeps the id types apart: each id is refused where another kind is wanted', () => {
    const client = new RawClient(async () => null)
    const account = AccountId(1), chat = ChatId(12), message = MsgId(40), contact = ContactId(21)
    const refused = async () => {
      // @ts-expect-error a chat id where a message id is wanted
      void client.getMessage(account, chat)
      // @ts-expect-error a message id where a chat id is wanted
      void client.getFullChatById(account, message)
      // @ts-expect-error a contact id where a chat id is wanted
      void client.getFullChatById(account, contact)
      // @ts-expect-error a chat id where an account id is wanted
      void client.getFullChatById(chat, chat)
      // @ts-expect-error the chat of a contact is a chat id, not a contact id
      const wrong: ContactId | null = await client.getChatIdByContactId(account, contact)
      return wrong
    }
    expect(typeof refused).toBe('function')
    // the constructors change the type only
    expect([account, chat, message, contact]).toEqual([1, 12, 40, 21])
  })
})
