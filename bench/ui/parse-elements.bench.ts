// The message text tokenizer over 10,000 message texts against linkifyjs' bare tokenize of the
// same texts (with the same plugins registered): 15 pairs, order alternated.
import { expect, test } from 'vitest'
import { tokenize } from '../../shell/web/node_modules/linkifyjs'
import { parseElements } from '../../shell/web/src/message/tokens'
import { alternate, median, summary } from './stats'

const TEXTS = 10_000
const RUNS = 15

// what chats hold: mostly plain sentences, some with links, addresses, hashtags, bot
// commands, emoji and several lines
const PARTS = [
  'see you at the station at 8, the train is late again',
  'the photos are on https://example.org/album/2026/summer?view=grid#top',
  'write to alice@example.org or bob.smith@mail.example.net',
  'it was #great and #weekend',
  '/start the bot, then /help@bot.example for more',
  '👍 😂 thanks!',
  'line one\nline two\nline three',
  'www.example.com and example.org/path are links too',
  'a rather long message about nothing in particular, with words, commas, numbers 12345 and more words after them',
]
const texts = Array.from({ length: TEXTS }, (_, i) => `${PARTS[i % PARTS.length]} (${i})` + (i % 7 === 0 ? ' ' + PARTS[(i * 3) % PARTS.length] : ''))

test('parseElements over 10,000 message texts', async () => {
  // the bare side is the same tokenizer, plugins included
  expect(tokenize('#tag /start').map(t => t.t)).toEqual(parseElements('#tag /start').map(e => e.t))
  let sink = 0
  const ours = () => {
    const t = performance.now()
    for (const text of texts) sink += parseElements(text).length
    return performance.now() - t
  }
  const bare = () => {
    const t = performance.now()
    for (const text of texts) sink += tokenize(text).length
    return performance.now() - t
  }
  // warm both paths before timing
  ours()
  bare()
  const { candidate, baseline } = await alternate(RUNS, ours, bare)
  summary('parseElements over 10,000 message texts vs bare linkifyjs tokenize (target ≤ 1.3)', candidate, baseline)
  console.log(`  parseElements median ${median(candidate).toFixed(1)} ms (${sink > 0 ? 'elements produced' : 'nothing'})`)
})
