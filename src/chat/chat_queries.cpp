/*
 * Holds single SQL statements on messages, members, contacts and locations for callers that decide
 * when to run them. Values are bound in the order of the placeholders, so a change to a column
 * list must be repeated in the matching value list. Row ids come back from SQLite as 64-bit
 * numbers and are checked before they are narrowed to the 32-bit ids used elsewhere. The two
 * avatar statements work as a pair: one writes the time of sending, the other reads it to tell
 * whether sending is due.
 */
#include "chat/chat_queries.hpp"

#include "context/context.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

constexpr uint32_t u(MessageState s) { return static_cast<uint32_t>(s); }

// The check prevents a silent wrap: row 4294967296 would be cast to id 0.
Result<MsgId> msg_id_of_row(int64_t row) {
  if (!std::in_range<uint32_t>(row)) return fail("msgs table rowid overflows u32");
  return static_cast<MsgId>(row);
}

}  // namespace

// Only numbers of states are spliced into the text; the chat id is bound. Among equal timestamps
// the higher id wins. The hidden condition also keeps out drafts, which are stored as hidden rows,
// whatever `min_out_state` is. A chat without a matching row gives none.
Result<std::optional<std::tuple<std::string, std::string, std::string>>> get_parent_mime_headers(
    const Context& ctx, const Chat& chat, MessageState min_out_state) {
  const std::string sql =
      "SELECT rfc724_mid, mime_in_reply_to, IFNULL(mime_references, '') FROM msgs WHERE "
      "chat_id=? AND ((state BETWEEN " +
      std::to_string(u(MessageState::InFresh)) + " AND " + std::to_string(u(MessageState::InSeen)) +
      ") OR (state >= " + std::to_string(u(min_out_state)) +
      ")) AND NOT hidden AND download_state=0 AND from_id != 2 ORDER BY timestamp DESC, id DESC "
      "LIMIT 1;";
  return ctx.sql.query_optional_row(
      sql, {chat.id}, [](const Row& r) -> Result<std::tuple<std::string, std::string, std::string>> {
        AV_TRY(auto mid, r.get<std::string>(0));
        AV_TRY(auto in_reply_to, r.get<std::string>(1));
        AV_TRY(auto references, r.get<std::string>(2));
        return std::tuple{std::move(mid), std::move(in_reply_to), std::move(references)};
      });
}

// Relies on the numeric order of the states: every value from OutDelivered upwards is counted.
Result<int64_t> delivered_msgs_count_query(const Context& ctx) {
  AV_TRY(auto n, ctx.sql.query_row("SELECT COUNT(*) FROM msgs WHERE state>=? AND hidden=0",
                                   {u(MessageState::OutDelivered)},
                                   [](const Row& r) { return r.get<int64_t>(0); }));
  if (n < 0) return fail("Out of range conversion of the delivered count");
  return n;
}

Result<size_t> update_msg_subject_param_query(Context& ctx, MsgId id, std::string_view subject,
                                              std::string_view param) {
  return ctx.sql.execute("UPDATE msgs SET subject=?, param=? WHERE id=?", {subject, param, id});
}

Result<std::pair<std::string, std::string>> msg_reply_headers_query(const Context& ctx, MsgId id) {
  return ctx.sql.query_row(
      "SELECT mime_in_reply_to, IFNULL(mime_references, '')\n FROM msgs WHERE id=?", {id},
      [](const Row& r) -> Result<std::pair<std::string, std::string>> {
        AV_TRY(auto in_reply_to, r.get<std::string>(0));
        AV_TRY(auto references, r.get<std::string>(1));
        return std::pair{std::move(in_reply_to), std::move(references)};
      });
}

// A member row is current while `add_timestamp` is not below `remove_timestamp`. With now at
// 1700000000 the threshold is 1698790400: a member stamped 1698790399 makes the avatar due, one
// stamped exactly 1698790400 does not.
Result<bool> members_need_selfavatar_query(const Context& ctx, ChatId chat_id) {
  const int64_t threshold = unix_time_now() - 1'209'600;
  return ctx.sql.query_map(
      "SELECT c.selfavatar_sent\n FROM chats_contacts cc\n LEFT JOIN contacts c ON "
      "c.id=cc.contact_id\n WHERE cc.chat_id=? AND cc.contact_id!=? AND cc.add_timestamp >= "
      "cc.remove_timestamp",
      {chat_id, kSelfContactId}, [](const Row& r) { return r.get<int64_t>(0); },
      [&](auto& rows) -> Result<bool> {
        bool needed = false;
        // The loop runs on after a hit, so a row that cannot be read still fails the call.
        while (auto sent = rows.next()) {
          if (!*sent) return std::unexpected(std::move(*sent).error());
          if (**sent < threshold) needed = true;
        }
        return needed;
      });
}

// There is no ORDER BY and no test for former members, so the answer is definite only for a chat
// with a single member row.
Result<std::optional<ContactId>> first_chat_member_query(const Context& ctx, ChatId chat_id) {
  return ctx.sql.query_value<ContactId>("SELECT contact_id FROM chats_contacts WHERE chat_id=?;",
                                        {chat_id});
}

namespace {
// The placeholders must keep the order of the values in `update_prepared_msg_query`.
// `mime_compressed` is a literal and takes no value, so 19 values precede the row id.
constexpr std::string_view kSetColumns =
    "rfc724_mid=?, chat_id=?, from_id=?, to_id=?, timestamp=?, type=?,\n"
    " state=?, txt=?, txt_normalized=?, subject=?, param=?,\n"
    " hidden=?, mime_in_reply_to=?, mime_references=?, mime_modified=?,\n"
    " mime_headers=?, mime_compressed=1, location_id=?, ephemeral_timer=?,\n"
    " ephemeral_timestamp=?";
}  // namespace

// The literal 1 stands between `mime_headers` and `location_id`; a value added for it would shift
// the last three columns.
Result<MsgId> insert_outgoing_msg_query(Context& ctx, const OutgoingMsgRow& m) {
  AV_TRY(auto row,
         ctx.sql.insert(
             "INSERT INTO msgs (\n rfc724_mid,\n chat_id,\n from_id,\n to_id,\n timestamp,\n "
             "type,\n state,\n txt,\n txt_normalized,\n subject,\n param,\n hidden,\n "
             "mime_in_reply_to,\n mime_references,\n mime_modified,\n mime_headers,\n "
             "mime_compressed,\n location_id,\n ephemeral_timer,\n ephemeral_timestamp)\n "
             "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,1,?,?,?);",
             {m.rfc724_mid, m.chat_id, m.from_id, m.to_id, m.timestamp,
              static_cast<uint32_t>(m.type), u(m.state), m.txt, m.txt_normalized, m.subject,
              m.param, m.hidden, m.mime_in_reply_to, m.mime_references, m.mime_modified,
              m.mime_headers, m.location_id, m.ephemeral_timer, m.ephemeral_timestamp}));
  if (!row) return fail("outgoing message was not inserted");
  return msg_id_of_row(*row);
}

// All listed columns are overwritten, so a field left at its default in `m` replaces what the
// draft held. The result is the number of rows changed: 0 means that the id does not exist, which
// is not reported as an error.
Result<size_t> update_prepared_msg_query(Context& ctx, MsgId id, const OutgoingMsgRow& m) {
  const std::string sql = "UPDATE msgs\n SET " + std::string(kSetColumns) + "\n WHERE id=?;";
  return ctx.sql.execute(
      sql, {m.rfc724_mid, m.chat_id, m.from_id, m.to_id, m.timestamp,
            static_cast<uint32_t>(m.type), u(m.state), m.txt, m.txt_normalized, m.subject,
            m.param, m.hidden, m.mime_in_reply_to, m.mime_references, m.mime_modified,
            m.mime_headers, m.location_id, m.ephemeral_timer, m.ephemeral_timestamp, id});
}

Result<uint32_t> insert_msg_location_query(Context& ctx, int64_t timestamp, ContactId from_id,
                                           ChatId chat_id, double latitude, double longitude) {
  AV_TRY(auto row,
         ctx.sql.insert("INSERT INTO locations (timestamp,from_id,chat_id, "
                        "latitude,longitude,independent)VALUES (?,?,?, ?,?,1);",
                        {timestamp, from_id, chat_id, latitude, longitude}));
  if (!row || !std::in_range<uint32_t>(*row)) return fail("locations table rowid overflows u32");
  return static_cast<uint32_t>(*row);
}

// Drafts are hidden, so they need the extra condition on the state. They compete by timestamp like
// other rows: a draft older than the last message is not returned.
Result<std::optional<MsgId>> chat_last_msg_query(const Context& ctx, ChatId chat_id) {
  return ctx.sql.query_value<MsgId>(
      "SELECT id\n FROM msgs\n WHERE chat_id=?2\n AND (hidden=0 OR state=?1)\n ORDER BY "
      "timestamp DESC, id DESC LIMIT 1",
      {u(MessageState::OutDraft), chat_id});
}

Result<std::optional<std::string>> contact_reaction_query(const Context& ctx, MsgId msg_id,
                                                          ContactId contact_id) {
  return ctx.sql.query_value<std::string>(
      "SELECT reaction FROM reactions WHERE msg_id=? AND contact_id=?", {msg_id, contact_id});
}

Result<std::optional<int64_t>> chat_value_query(const Context& ctx, std::string_view sql,
                                                ChatId chat_id) {
  return ctx.sql.query_value<int64_t>(sql, {chat_id});
}

Result<size_t> set_locations_last_sent(Context& ctx, ChatId chat_id, int64_t time) {
  return ctx.sql.execute("UPDATE chats SET locations_last_sent=? WHERE id=?;", {time, chat_id});
}

// The time is kept per contact and not per chat, so sending the avatar in one chat also counts for
// the other chats shared with that contact.
Result<size_t> set_selfavatar_sent(Context& ctx, ChatId chat_id, int64_t time) {
  return ctx.sql.execute(
      "UPDATE contacts\n SET selfavatar_sent=?\n WHERE id IN(SELECT contact_id FROM "
      "chats_contacts WHERE chat_id=? AND add_timestamp >= remove_timestamp)",
      {time, chat_id});
}

// Messages that are not part of secure-join always pass. For the others the step must match one of
// the four names exactly; a missing step is read as empty and refused.
bool may_attach_profile_data(const Params& params) {
  if (params.get_cmd() != SystemMessage::SecurejoinMessage) return true;
  auto step = params.get_view(Param::Arg).value_or("");
  return step == "vg-request-with-auth" || step == "vc-request-with-auth" ||
         step == "vg-member-added" || step == "vc-contact-confirm";
}

}  // namespace avelin
