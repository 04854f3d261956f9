// Counters of the messages the user sent, per chat type: verified chats, other encrypted
// chats, unencrypted, and chats without another member. Each run counts only what is newer
// than its marker and adds it, so the totals outlive the messages.
#include <array>

#include "context/context.hpp"
#include "sql/sql.hpp"
#include "stats/stats_bodies.hpp"
#include "tools/time_tools.hpp"

#include "base/text.hpp"

namespace avelin {

namespace {
// Counts the user's newly sent messages into stats_msgs, one row per counted chat type.
// update_message_stats finds the statistics chat first, then runs count_new_outgoing_msgs for one
// type after another, in a transaction for each. Within such a run the old marker is read, the
// marker is moved on, chats are sorted into temporary tables, and four queries over those tables
// give the numbers that are added to the row. The order matters: the queries use the old marker
// and need the tables filled. The time of the update is stored only after all types have
// succeeded.
constexpr std::array<Chattype, 3> kCountedChattypes = {Chattype::Single, Chattype::Group,
                                                       Chattype::OutBroadcast};

// The condition the four counts share: newer than the marker, sent by the user, not in the
// statistics chat, not hidden, not in a special chat, of the counted type.
#define AV_STATS_COMMON                                                      \
  "id>? AND from_id=? AND chat_id<>?\n"                                      \
  "            AND hidden=0 AND chat_id>9 AND chat_id IN temp.chat_with_correct_type"

// No test of the message itself is needed here: membership of the chat in temp.verified_chats
// decides alone.
constexpr std::string_view kCountVerified =
    "SELECT COUNT(*) FROM msgs\n"
    "                WHERE chat_id IN temp.verified_chats\n"
    "                AND " AV_STATS_COMMON;
// The two patterns find a line of param that starts with c=1, either after a line break or at the
// very start. For example "a=2\nc=1" fits the first and "c=1\na=2" the second, while "abc=1" fits
// neither.
constexpr std::string_view kCountUnverifiedEncrypted =
    "SELECT COUNT(*) FROM msgs\n"
    "                WHERE chat_id NOT IN temp.verified_chats AND chat_id NOT IN temp.empty_chats\n"
    "                AND (param GLOB '*\nc=1*' OR param GLOB 'c=1*')\n"
    "                AND " AV_STATS_COMMON;
// Exact negation of the pattern test above; both have to change together, or a message could be
// counted twice or not at all.
constexpr std::string_view kCountUnencrypted =
    "SELECT COUNT(*) FROM msgs\n"
    "                WHERE chat_id NOT IN temp.verified_chats AND chat_id NOT IN temp.empty_chats\n"
    "                AND NOT (param GLOB '*\nc=1*' OR param GLOB 'c=1*')\n"
    "                AND " AV_STATS_COMMON;
constexpr std::string_view kCountOnlyToSelf =
    "SELECT COUNT(*) FROM msgs\n"
    "                WHERE chat_id IN temp.empty_chats\n"
    "                AND " AV_STATS_COMMON;
#undef AV_STATS_COMMON
}  // namespace

// Expects to run inside a transaction, because the marker and the totals must change together: a
// moved marker without added counts would lose messages, the reverse would count them twice.
Result<void> count_new_outgoing_msgs(Connection& tx, Chattype chattype,
                                     std::optional<ChatId> stats_chat) {
  const auto type = static_cast<int64_t>(chattype);
  // Makes sure the row exists, since the two UPDATE statements below would otherwise change
  // nothing. An existing row keeps its totals.
  AV_CHECK(tx.execute(
      "INSERT INTO stats_msgs(chattype) VALUES (?)\n"
      "            ON CONFLICT(chattype) DO NOTHING",
      {type}));
  AV_TRY(auto last_opt, tx.query_value<int64_t>(
                            "SELECT last_counted_msg_id FROM stats_msgs WHERE chattype=?", {type}));
  // Without a stored marker counting starts from 0, which takes in all message ids above it.
  const int64_t last = last_opt.value_or(0);
  // The maximum is taken over all messages, not just this chat type. With a marker of 100 and a
  // highest id of 150, this run looks at 101 to 150 and the next one starts at 151.
  AV_CHECK(tx.execute(
      "UPDATE stats_msgs\n"
      "            SET last_counted_msg_id=(SELECT MAX(id) FROM msgs)\n"
      "            WHERE chattype=?",
      {type}));

  AV_CHECK(tx.execute(
      "CREATE TEMP TABLE temp.empty_chats (\n"
      "                id INTEGER PRIMARY KEY\n"
      "            ) STRICT"));
  // A chat is empty when none of its members has an id above 9, so one that holds only the user
  // and special contacts is in here too.
  AV_CHECK(tx.execute(
      "INSERT INTO temp.empty_chats\n"
      "            SELECT id FROM chats\n"
      "            WHERE id>9 AND NOT EXISTS(\n"
      "                SELECT *\n"
      "                FROM contacts, chats_contacts\n"
      "                WHERE chats_contacts.contact_id=contacts.id AND chats_contacts.chat_id=chats.id\n"
      "\t\t\t\tAND contacts.id>9\n"
      "            )"));
  AV_CHECK(tx.execute(
      "CREATE TEMP TABLE temp.verified_chats (\n"
      "                id INTEGER PRIMARY KEY\n"
      "            ) STRICT"));
  // One member with verifier 0 keeps the whole chat out. Empty chats are excluded by name because
  // NOT EXISTS would be true for them as well, so temp.empty_chats must be filled first.
  AV_CHECK(tx.execute(
      "INSERT INTO temp.verified_chats\n"
      "            SELECT id FROM chats\n"
      "            WHERE id>9\n"
      "            AND id NOT IN (SELECT id FROM temp.empty_chats)\n"
      "            AND NOT EXISTS(\n"
      "                SELECT *\n"
      "                FROM contacts, chats_contacts\n"
      "                WHERE chats_contacts.contact_id=contacts.id AND chats_contacts.chat_id=chats.id\n"
      "\t\t\t\tAND contacts.id>9\n"
      "\t\t\t\tAND contacts.verifier=0\n"
      "            )"));
  AV_CHECK(tx.execute(
      "CREATE TEMP TABLE temp.chat_with_correct_type (\n"
      "                id INTEGER PRIMARY KEY\n"
      "            ) STRICT"));
  AV_CHECK(tx.execute(
      "INSERT INTO temp.chat_with_correct_type\n"
      "            SELECT id FROM chats\n"
      "            WHERE type=?;",
      {type}));

  // No statistics chat: 0 names no chat, so nothing is left out.
  const int64_t excluded = stats_chat ? static_cast<int64_t>(id_value(*stats_chat)) : 0;
  std::array<uint32_t, 4> counts{};
  const std::array<std::string_view, 4> queries = {kCountVerified, kCountUnverifiedEncrypted,
                                                   kCountUnencrypted, kCountOnlyToSelf};
  for (size_t i = 0; i < queries.size(); ++i) {
    // The values bind in the order of the placeholders in AV_STATS_COMMON: marker, sender,
    // excluded chat. Sender 1 is the user's own contact.
    AV_TRY(counts[i], tx.query_row(queries[i], {last, int64_t{1}, excluded},
                                   [](const Row& r) { return r.get<uint32_t>(0); }));
  }

  // The tables have fixed names and are created anew for the next chat type, which would fail if
  // they were still there.
  AV_CHECK(tx.execute("DROP TABLE temp.verified_chats"));
  AV_CHECK(tx.execute("DROP TABLE temp.empty_chats"));
  AV_CHECK(tx.execute("DROP TABLE temp.chat_with_correct_type"));

  // The positions in counts follow the order of queries, so reordering one means reordering the
  // other.
  AV_CHECK(tx.execute(
      "UPDATE stats_msgs SET\n"
      "            verified=verified+?,\n"
      "            unverified_encrypted=unverified_encrypted+?,\n"
      "            unencrypted=unencrypted+?,\n"
      "            only_to_self=only_to_self+?\n"
      "            WHERE chattype=?",
      {counts[0], counts[1], counts[2], counts[3], type}));
  return ok();
}

// If one chat type fails, the later ones are not counted and the update time stays as it was.
Result<void> update_message_stats(Context& ctx) {
  // The import is the same for every chat type, so it runs once per update.
  AV_TRY(auto stats_chat, import_stats_bot_vcard(ctx));
  for (Chattype type : kCountedChattypes) {
    AV_CHECK(ctx.sql.transaction(
        [&](Connection& tx) { return count_new_outgoing_msgs(tx, type, stats_chat); }));
  }
  return ctx.set_config(Config::StatsLastUpdate, text::int_text(unix_time_now()));
}

}  // namespace avelin
