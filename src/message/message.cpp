/*
 * Reads rows of the msgs table into Message records, finds them by Message-ID, and writes back
 * their state, text, parameters and drafts. Loading runs one fixed query whose columns the Col
 * enum names by position, and message_from_row checks the values on the way in. Read receipts are
 * kept in msgs_mdns, so the read state is worked out on load. Delivery and failure updates write
 * to the database first and emit their events afterwards. Replies and quotes are resolved by
 * looking up the Message-ID and then loading the id it gives.
 */
#include "message/message.hpp"

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "chat/chat.hpp"
#include "chatlist/summary.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "events/emit.hpp"
#include "log/log.hpp"
#include "message/delivered.hpp"
#include "mimeparser/text/known_headers.hpp"
#include "sql/pool/connection.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

// --- ids and enumerations ----------------------------------------------------------------

std::string msg_id_str(MsgId id) {
  return "Msg#" + std::to_string(id_value(id));
}
std::string msg_id_debug(MsgId id) {
  return "MsgId(" + std::to_string(id_value(id)) + ")";
}

// Callers bind the result in a statement, so a special id stops them before that statement runs.
Result<int64_t> msg_id_sql(MsgId id) {
  if (msg_id_is_special(id)) return fail("Invalid MsgId " + std::to_string(id_value(id)));
  return static_cast<int64_t>(id);
}

// There is no default case, so compilers that warn about unhandled enumerators point out a new
// type without a name. A value outside the enum reaches the last return.
std::string_view viewtype_name(Viewtype v) {
  switch (v) {
    case Viewtype::Unknown:
      return "Unknown";
    case Viewtype::Text:
      return "Text";
    case Viewtype::Image:
      return "Image";
    case Viewtype::Gif:
      return "Gif";
    case Viewtype::Sticker:
      return "Sticker";
    case Viewtype::Audio:
      return "Audio";
    case Viewtype::Voice:
      return "Voice";
    case Viewtype::Video:
      return "Video";
    case Viewtype::File:
      return "File";
    case Viewtype::Call:
      return "Call";
    case Viewtype::Webxdc:
      return "Webxdc";
    case Viewtype::Vcard:
      return "Vcard";
  }
  return "Unknown";
}

std::string_view message_state_name(MessageState s) {
  switch (s) {
    case MessageState::Undefined:
      return "Undefined";
    case MessageState::InFresh:
      return "Fresh";
    case MessageState::InNoticed:
      return "Noticed";
    case MessageState::InSeen:
      return "Seen";
    case MessageState::OutPreparing:
      return "Preparing";
    case MessageState::OutDraft:
      return "Draft";
    case MessageState::OutPending:
      return "Pending";
    case MessageState::OutFailed:
      return "Failed";
    case MessageState::OutDelivered:
      return "Delivered";
    case MessageState::OutMdnRcvd:
      return "Read";
  }
  return "Undefined";
}

std::string_view download_state_name(DownloadState s) {
  switch (s) {
    case DownloadState::Done:
      return "Done";
    case DownloadState::Available:
      return "Available";
    case DownloadState::Failure:
      return "Failure";
    case DownloadState::Undecipherable:
      return "Undecipherable";
    case DownloadState::InProgress:
      return "InProgress";
  }
  return "Done";
}

// Guards the cast: 21 is listed and passes, 22 is not and gives nothing. A new enumerator must be
// added here too, or its stored rows count as unknown.
std::optional<Viewtype> viewtype_from_int(int64_t v) {
  switch (v) {
    case 0:
    case 10:
    case 20:
    case 21:
    case 23:
    case 40:
    case 41:
    case 50:
    case 60:
    case 71:
    case 80:
    case 90:
      return static_cast<Viewtype>(v);
    default:
      return std::nullopt;
  }
}

// Accepts only the listed numbers; a state left out of this list makes the whole message fail to
// load, since message_from_row has no fallback for it.
std::optional<MessageState> message_state_from_int(int64_t v) {
  switch (v) {
    case 0:
    case 10:
    case 13:
    case 16:
    case 18:
    case 19:
    case 20:
    case 24:
    case 26:
    case 28:
      return static_cast<MessageState>(v);
    default:
      return std::nullopt;
  }
}

std::optional<DownloadState> download_state_from_int(int64_t v) {
  switch (v) {
    case 0:
    case 10:
    case 20:
    case 30:
    case 1000:
      return static_cast<DownloadState>(v);
    default:
      return std::nullopt;
  }
}

namespace {

// Fails in two ways: the column cannot be read as an integer, or from_int does not know the
// number. The second error carries the value and the column index.
template <class T, class F>
Result<T> enum_from_row(const Row& row, int index, F&& from_int) {
  AV_TRY(int64_t v, row.get<int64_t>(index));
  auto e = from_int(v);
  if (!e) return std::unexpected(detail::out_of_range(v, index));
  return *e;
}

}  // namespace

Result<Viewtype> viewtype_from_row(const Row& row, int index) {
  return enum_from_row<Viewtype>(row, index, viewtype_from_int);
}
Result<MessageState> message_state_from_row(const Row& row, int index) {
  return enum_from_row<MessageState>(row, index, message_state_from_int);
}
Result<DownloadState> download_state_from_row(const Row& row, int index) {
  return enum_from_row<DownloadState>(row, index, download_state_from_int);
}

// --- the record -------------------------------------------------------------------------

Message Message::create(Viewtype viewtype) {
  Message m;
  m.viewtype = viewtype;
  m.rfc724_mid = create_outgoing_rfc724_mid();
  return m;
}

Message Message::new_text(std::string text) {
  Message m = create(Viewtype::Text);
  m.text = std::move(text);
  return m;
}

bool Message::shows_padlock() const {
  return param.get_int(Param::GuaranteeE2ee).value_or(0) != 0 || from_id == kDeviceContactId;
}

bool Message::is_info() const {
  // The setup message is a system command but still counts as ordinary, unless the info contact is
  // on either side.
  auto cmd = param.get_cmd();
  return from_id == kInfoContactId || to_id == kInfoContactId ||
         (cmd != SystemMessage::Unknown && cmd != SystemMessage::AutocryptSetupMessage);
}

void Message::set_quote_text(std::optional<std::pair<std::string, bool>> quote) {
  if (!quote) {
    param.remove(Param::Quote).remove(Param::ProtectQuote);
    return;
  }
  param.set_string(Param::Quote, std::move(quote->first));
  // An earlier quote may have set the mark, so an unprotected one has to remove it.
  if (quote->second)
    param.set(Param::ProtectQuote, "1");
  else
    param.remove(Param::ProtectQuote);
}

// The LEFT JOINs keep messages that have no chat row or no receipt. Several receipts would give
// several rows, of which LIMIT 1 keeps one. Messages in chat 3 are not found, so they look the
// same as missing ones.
const std::string_view kMessageLoadQuery =
    "SELECT    m.id AS id,    rfc724_mid AS rfc724mid,    m.mime_in_reply_to AS "
    "mime_in_reply_to,    m.chat_id AS chat_id,    m.from_id AS from_id,    m.to_id AS to_id,  "
    "  m.timestamp AS timestamp,    m.timestamp_sent AS timestamp_sent,    m.timestamp_rcvd AS "
    "timestamp_rcvd,    m.ephemeral_timer AS ephemeral_timer,    m.ephemeral_timestamp AS "
    "ephemeral_timestamp,    m.type AS type,    m.state AS state,    mdns.msg_id AS mdn_msg_id,  "
    "  m.download_state AS download_state,    m.error AS error,    m.msgrmsg AS msgrmsg,    "
    "m.starred AS original_msg_id,    m.mime_modified AS mime_modified,    m.txt AS txt,    "
    "m.subject AS subject,    m.param AS param,    m.hidden AS hidden,    m.location_id AS "
    "location,    c.blocked AS blocked FROM msgs m LEFT JOIN chats c ON c.id=m.chat_id LEFT "
    "JOIN msgs_mdns mdns ON mdns.msg_id=m.id WHERE m.id=? AND chat_id!=3 LIMIT 1";

namespace {

// Positions in kMessageLoadQuery, counted from 0: kState is 12 and reads the thirteenth column. A
// column added in the middle of the query needs its entry at the same place here.
enum Col {
  kId,
  kRfc724Mid,
  kInReplyTo,
  kChatId,
  kFromId,
  kToId,
  kTimestamp,
  kTimestampSent,
  kTimestampRcvd,
  kEphemeralTimer,
  kEphemeralTimestamp,
  kType,
  kState,
  kMdnMsgId,
  kDownloadState,
  kError,
  kMsgrmsg,
  kOriginalMsgId,
  kMimeModified,
  kTxt,
  kSubject,
  kParam,
  kHidden,
  kLocation,
  kBlocked,
};

// A text column holding valid UTF-8; NULL and other types fail.
Result<std::string> utf8_text(const Row& row, int index) {
  AV_TRY(auto s, row.get<std::string>(index));
  if (!text::is_valid_utf8(s)) return fail("Invalid UTF-8 in column " + std::to_string(index));
  return s;
}

// A damaged type, text, parameter string or reply id falls back to something usable, while a bad
// state, subject or error text fails the load.
Result<Message> message_from_row(const Context& ctx, MsgId id, const Row& row) {
  Message m;
  AV_TRY(m.id, row.get<MsgId>(kId));
  AV_TRY(m.rfc724_mid, utf8_text(row, kRfc724Mid));
  AV_TRY(auto irt, row.get<std::optional<std::string>>(kInReplyTo));
  if (irt) {
    // The column may hold more than one id; the first is kept, and without a parsable one the
    // field stays unset.
    if (auto mid = first_message_id(*irt)) m.in_reply_to = std::move(*mid);
  }
  AV_TRY(m.chat_id, row.get<ChatId>(kChatId));
  AV_TRY(m.from_id, row.get<ContactId>(kFromId));
  AV_TRY(m.to_id, row.get<ContactId>(kToId));
  AV_TRY(m.timestamp_sort, row.get<int64_t>(kTimestamp));
  AV_TRY(m.timestamp_sent, row.get<int64_t>(kTimestampSent));
  AV_TRY(m.timestamp_rcvd, row.get<int64_t>(kTimestampRcvd));
  AV_TRY(auto timer, row.get<uint32_t>(kEphemeralTimer));
  if (timer != 0) m.ephemeral_timer.duration = timer;
  AV_TRY(m.ephemeral_timestamp, row.get<int64_t>(kEphemeralTimestamp));
  m.viewtype = viewtype_from_row(row, kType).value_or(Viewtype::Unknown);
  AV_TRY(m.state, message_state_from_row(row, kState));
  AV_TRY(auto mdn, row.get<std::optional<uint32_t>>(kMdnMsgId));
  // A receipt turns delivered into read. Other states stay, so a failed message with a receipt
  // still shows as failed.
  if (m.state == MessageState::OutDelivered && mdn) m.state = MessageState::OutMdnRcvd;
  AV_TRY(m.download_state, download_state_from_row(row, kDownloadState));
  AV_TRY(auto err, utf8_text(row, kError));
  if (!err.empty()) m.error = std::move(err);
  AV_TRY(auto msgrmsg, row.get<int64_t>(kMsgrmsg));
  // The check comes before the narrowing cast, which would turn 258 into 2.
  if (msgrmsg < 0 || msgrmsg > 2) return std::unexpected(detail::out_of_range(msgrmsg, kMsgrmsg));
  m.msgrmsg = static_cast<uint8_t>(msgrmsg);
  AV_TRY(m.original_msg_id, row.get<MsgId>(kOriginalMsgId));
  AV_TRY(m.mime_modified, row.get<bool>(kMimeModified));
  if (auto txt = row.text_view(kTxt)) {
    if (text::is_valid_utf8(*txt)) {
      m.text = std::string(*txt);
    } else {
      log_warn(ctx, "av_msg_load_from_db: could not get text column as non-lossy utf8 id " +
                        msg_id_str(id));
      // The message stays readable: damaged bytes are repaired in the record only, and the row
      // keeps its text.
      m.text = text::repair_utf8(*txt);
    }
  }
  AV_TRY(m.subject, utf8_text(row, kSubject));
  AV_TRY(auto param, utf8_text(row, kParam));
  if (!param.empty()) m.param = Params::from_str(param).value_or(Params{});
  AV_TRY(m.hidden, row.get<bool>(kHidden));
  AV_TRY(m.location_id, row.get<uint32_t>(kLocation));
  AV_TRY(auto blocked, row.get<std::optional<int64_t>>(kBlocked));
  // NULL comes from the join when the chat row is missing; chat_blocked then keeps its default.
  if (blocked) {
    if (*blocked < 0 || *blocked > 2)
      return std::unexpected(detail::out_of_range(*blocked, kBlocked));
    m.chat_blocked = static_cast<Blocked>(*blocked);
  }
  return m;
}

}  // namespace

// A special id is an error, while a missing message or one in chat 3 gives an empty result;
// load_from_db turns that into an error as well.
Result<std::optional<Message>> Message::load_from_db_optional(const Context& ctx, MsgId id) {
  if (msg_id_is_special(id))
    return fail("Can not load special message ID " + msg_id_str(id) + " from DB");
  auto r = ctx.sql.query_optional_row(
      kMessageLoadQuery, {id}, [&](const Row& row) { return message_from_row(ctx, id, row); });
  return context_with(std::move(r), [id] {
    return "failed to load message " + msg_id_str(id) + " from the database";
  });
}

Result<Message> Message::load_from_db(const Context& ctx, MsgId id) {
  AV_TRY(auto m, load_from_db_optional(ctx, id));
  if (!m) return fail("Message " + msg_id_str(id) + " does not exist");
  return std::move(*m);
}

Result<Summary> Message::get_summary(const Context& ctx) const {
  AV_TRY(auto chat, Chat::load_from_db(ctx, chat_id));
  std::optional<Contact> contact;
  if (from_id != kSelfContactId && chat.typ != Chattype::Single) {
    AV_TRY(auto c, Contact::get_by_id(ctx, from_id));
    contact = std::move(c);
  }
  return Summary::create(ctx, *this, chat, contact ? &*contact : nullptr);
}

Result<std::optional<MsgId>> get_saved_msg_id(const Context& ctx, MsgId id) {
  // The starred column of a saved copy holds the id of its original, so this goes from the
  // original to its copy and skips copies in the trash.
  AV_TRY(auto v, ctx.sql.query_optional_row("SELECT id FROM msgs WHERE starred=? AND chat_id!=?",
                                            {id, kTrashChatId},
                                            [](const Row& row) { return row.get<MsgId>(0); }));
  return v;
}

Result<std::optional<int64_t>> get_msg_timestamp(const Context& ctx, MsgId id) {
  return ctx.sql.query_value<int64_t>("SELECT timestamp FROM msgs WHERE id=?", {id});
}

Result<std::optional<MessageState>> get_msg_state(const Context& ctx, MsgId id) {
  // Reads the stored state without looking at msgs_mdns, so a delivered message with a receipt is
  // reported as delivered here but as read by load_from_db.
  AV_TRY(auto state, ctx.sql.query_value<int64_t>("SELECT state FROM msgs WHERE id=?", {id}));
  if (!state) return std::optional<MessageState>();
  return std::optional(static_cast<MessageState>(*state));
}

Result<void> save_edited_text(Context& ctx, Message& msg, std::string_view text) {
  // The mark is set in the caller's record too, but msg.text is not touched. The normalized text
  // is written along with the text so that the two columns stay in step.
  msg.param.set_int(Param::IsEdited, 1);
  AV_CHECK(ctx.sql.execute("UPDATE msgs SET txt=?, txt_normalized=?, param=? WHERE id=?",
                           {text, normalize_text(text), msg.param.to_string(), msg.id}));
  return ok();
}

Result<void> Message::update_param(Context& ctx) const {
  AV_TRY(auto sid, msg_id_sql(id));
  // Replaces the whole parameter string, so the record must hold the current parameters and not
  // just the changed one.
  AV_CHECK(ctx.sql.execute("UPDATE msgs SET param=? WHERE id=?;", {param.to_string(), sid}));
  return ok();
}

// --- state updates ----------------------------------------------------------------------

Result<void> update_msg_state(Context& ctx, MsgId id, MessageState state) {
  // Failure needs an error text, which this call does not take, and the read state is derived from
  // msgs_mdns on load, so neither is written here.
  if (state == MessageState::OutFailed) return fail("use set_msg_failed()!");
  if (state == MessageState::OutMdnRcvd) return fail("Update msgs_mdns table instead!");
  AV_TRY(auto sid, msg_id_sql(id));
  // States from 20 up clear the error, so a message that gets past a failure keeps no old text.
  // The draft state 19 and those below leave it as it is.
  std::string_view q = static_cast<uint32_t>(state) >= 20
                           ? "UPDATE msgs SET state=? , error='' WHERE id=?"
                           : "UPDATE msgs SET state=?  WHERE id=?";
  AV_CHECK(ctx.sql.execute(q, {static_cast<uint32_t>(state), sid}));
  return ok();
}

// RETURNING gives the chat from the same statement, or nothing if the message is gone. No event is
// emitted here, so it can run inside a caller's write.
Result<std::optional<ChatId>> write_delivered(Connection& c, MsgId id) {
  AV_TRY(auto sid, msg_id_sql(id));
  return c.query_value<ChatId>("UPDATE msgs SET state=? , error='' WHERE id=? RETURNING chat_id",
                               {static_cast<uint32_t>(MessageState::OutDelivered), sid});
}

void emit_delivered(const Context& ctx, MsgId id, std::optional<ChatId> chat) {
  // Sent even when the write found no row, with a default chat id; only the chat list update needs
  // a real chat.
  ctx.emit_event(event::MsgDelivered{chat.value_or(ChatId{}), id});
  if (chat) emit_chatlist_item_changed(ctx, *chat);
}

Result<void> set_delivered(Context& ctx, MsgId id) {
  // The events wait until the write has returned, and a failed write returns before them.
  AV_TRY(auto chat, ctx.sql.call_write([&](Connection& c) { return write_delivered(c, id); }));
  emit_delivered(ctx, id, chat);
  return ok();
}

Result<void> set_msg_failed(Context& ctx, Message& msg, std::string_view error) {
  // Only an outgoing message that is neither a draft nor already failed moves to OutFailed. For
  // the rest the state stays, but the error text is still stored and MsgFailed still sent.
  switch (msg.state) {
    case MessageState::OutPreparing:
    case MessageState::OutPending:
    case MessageState::OutDelivered:
    case MessageState::OutMdnRcvd:
      msg.state = MessageState::OutFailed;
      log_warn(ctx, msg_id_str(msg.id) + " failed: " + std::string(error));
      break;
    default:
      log_warn(ctx, msg_id_str(msg.id) + " seems to have failed (" + std::string(error) +
                        "), but state is " + std::string(message_state_name(msg.state)));
  }
  msg.error = std::string(error);
  AV_TRY(auto sid, msg_id_sql(msg.id));
  AV_TRY(size_t changed, ctx.sql.execute("UPDATE msgs SET state=?, error=? WHERE id=?;",
                                         {static_cast<uint32_t>(msg.state), error, sid}));
  ctx.emit_event(event::MsgFailed{msg.chat_id, msg.id});
  if (changed > 0) emit_chatlist_item_changed(ctx, msg.chat_id);
  return ok();
}

// --- Message-ID lookup --------------------------------------------------------------------

Result<std::optional<std::pair<MsgId, bool>>> rfc724_mid_exists_ex(const Context& ctx,
                                                                   std::string_view rfc724_mid,
                                                                   std::string_view expr) {
  std::string_view mid = rfc724_mid;
  // With or without angle brackets, any number of them, the id looks up the same row.
  while (mid.starts_with('<'))
    mid.remove_prefix(1);
  while (mid.ends_with('>'))
    mid.remove_suffix(1);
  if (mid.empty()) {
    log_warn(ctx, "Empty rfc724_mid passed to rfc724_mid_exists");
    return std::nullopt;
  }
  // expr becomes part of the SQL text while the id is bound, so callers pass a fixed SQL
  // expression. For one that yields 0 or 1, MIN makes the flag true only if it is 1 in each row
  // found: 1 and 0 give false.
  std::string q = "SELECT id, timestamp_sent, MIN(" + std::string(expr) +
                  ") FROM msgs WHERE rfc724_mid=?\n              HAVING COUNT(*) > 0 -- Prevent "
                  "MIN(expr) from returning NULL when there are no rows.\n              ORDER BY "
                  "timestamp_sent DESC";
  return ctx.sql.query_optional_row(q, {mid}, [](const Row& row) -> Result<std::pair<MsgId, bool>> {
    AV_TRY(auto id, row.get<MsgId>(0));
    AV_TRY(auto flag, row.get<int64_t>(2));
    return std::pair{id, flag != 0};
  });
}

Result<std::optional<MsgId>> rfc724_mid_exists(const Context& ctx, std::string_view rfc724_mid) {
  AV_TRY(auto r, rfc724_mid_exists_ex(ctx, rfc724_mid, "1"));
  if (!r) return std::nullopt;
  return r->first;
}

Result<std::optional<Message>> get_latest_by_rfc724_mids(const Context& ctx,
                                                         const std::vector<std::string>& mids) {
  std::optional<Message> candidate;
  // Walks from the end, so later ids in the list are preferred. If a is complete, b partial and c
  // unknown, c is skipped, b is kept as candidate and a is returned; without a, b is the answer.
  for (auto it = mids.rbegin(); it != mids.rend(); ++it) {
    AV_TRY(auto id, rfc724_mid_exists(ctx, *it));
    if (!id) continue;
    AV_TRY(auto msg, Message::load_from_db_optional(ctx, *id));
    // The lookup also finds messages in chat 3, which the load query leaves out.
    if (!msg) continue;
    if (msg->download_state == DownloadState::Done) return msg;
    if (!candidate) candidate = std::move(msg);
  }
  return candidate;
}

Result<std::optional<Message>> Message::parent(const Context& ctx) const {
  // No reply id, an unknown one and a parent in chat 3 all give an empty result, not an error.
  if (!in_reply_to) return std::nullopt;
  AV_TRY(auto id, rfc724_mid_exists(ctx, *in_reply_to));
  if (!id) return std::nullopt;
  return load_from_db_optional(ctx, *id);
}

Result<std::optional<Message>> Message::quoted_message(const Context& ctx) const {
  if (!param.exists(Param::Quote)) return std::nullopt;
  if (is_forwarded()) return std::nullopt;
  return parent(ctx);
}

Result<void> Message::set_quoted_message(const Context& ctx, const Message* quote) {
  if (!quote) {
    in_reply_to.reset();
    set_quote_text(std::nullopt);
    return ok();
  }
  if (quote->rfc724_mid.empty()) return fail("Message without Message-Id cannot be quoted");
  in_reply_to = quote->rfc724_mid;
  std::string text = quote->text;
  // A message without text, such as an image with no caption, is quoted by its shortened summary.
  if (text.empty()) {
    AV_TRY(auto summary, quote->get_summary(ctx));
    text = truncate_quote(summary.text);
  }
  bool protect = quote->param.get_bool(Param::GuaranteeE2ee).value_or(false);
  set_quote_text(std::pair{std::move(text), protect});
  return ok();
}

// --- drafts -------------------------------------------------------------------------------

Result<MsgId> save_draft_query(Context& ctx, ChatId chat_id, std::string_view rfc724_mid,
                               Viewtype viewtype, std::string_view text, const Params& param,
                               std::optional<std::string_view> quoted_rfc724_mid) {
  auto normalized = normalize_text(text);
  std::string param_text = param.to_string();
  int64_t now = unix_time_now();
  // The delete and the insert share one transaction, so a chat neither loses its old draft to a
  // failed insert nor ends up with two.
  return ctx.sql.transaction([&](Connection& c) -> Result<MsgId> {
    AV_CHECK(c.execute("DELETE FROM msgs WHERE chat_id=? AND state=?", {chat_id, 19}));
    AV_CHECK(c.execute(
        "INSERT INTO msgs (\n                 chat_id,\n                 rfc724_mid,\n"
        "                 from_id,\n                 timestamp,\n                 type,\n"
        "                 state,\n                 txt,\n                 txt_normalized,\n"
        "                 param,\n                 hidden,\n                 mime_in_reply_to)\n"
        "         VALUES (?,?,?,?,?,?,?,?,?,?,?);",
        {chat_id, rfc724_mid, kSelfContactId, now, static_cast<uint32_t>(viewtype), 19, text,
         normalized, param_text, true, quoted_rfc724_mid.value_or("")}));
    // Read on the same connection right after the insert, since another insert there would change
    // the value.
    return MsgId(static_cast<uint32_t>(c.last_insert_rowid()));
  });
}

}  // namespace avelin
