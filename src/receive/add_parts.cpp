// Writing the rows of a received message: state, sort time, chat and one row per part.
#include <algorithm>

#include "async/runtime.hpp"
#include "chat/chat_actions.hpp"
#include "chat/chat_info.hpp"
#include "chat/members.hpp"
#include "context/context.hpp"
#include "ephemeral/ephemeral.hpp"
#include "log/debug_logging.hpp"
#include "log/log.hpp"
#include "message/mimeheaders.hpp"
#include "message/param_timestamp.hpp"
#include "peer_channels/topics.hpp"
#include "receive/broadcast_changes.hpp"
#include "receive/group_changes.hpp"
#include "receive/pipeline.hpp"
#include "receive/sort_order.hpp"
#include "receive/stored_changes.hpp"
#include "sql/pool/sync.hpp"
#include "stats/stats.hpp"
#include "stock_str/stock_context.hpp"

namespace avelin {

namespace {

struct RowValues {
  std::optional<MsgId> id;
  std::string rfc724_mid;
  ChatId chat_id{};
  ContactId from_id{};
  ContactId to_id{};
  int64_t timestamp = 0;
  int64_t timestamp_sent = 0;
  int64_t timestamp_rcvd = 0;
  Viewtype viewtype = Viewtype::Unknown;
  MessageState state = MessageState::Undefined;
  uint8_t msgrmsg = 0;
  std::string text;
  std::string subject;
  std::string param;
  bool hidden = false;
  uint64_t bytes = 0;
  std::vector<uint8_t> mime_headers;
  std::string in_reply_to;
  std::string references;
  bool mime_modified = false;
  std::string error;
  uint32_t ephemeral_timer = 0;
  int64_t ephemeral_timestamp = 0;
  DownloadState download_state = DownloadState::Done;
  std::string hop_info;
};

// One row per part; the first part may replace the row of an earlier partial download,
// keeping its place in the chat and never lowering its state.
Result<MsgId> insert_received_msg_row(Context& ctx, const RowValues& given, bool trash) {
  // Bound values must outlive the statement: the trashed form is a copy, not temporaries.
  RowValues v = given;
  if (trash) {
    RowValues t;
    t.id = given.id;
    t.rfc724_mid = given.rfc724_mid;
    t.chat_id = kTrashChatId;
    t.timestamp = given.timestamp;
    v = std::move(t);
  }
  std::optional<std::string> normalized;
  if (v.hidden) {
    v.text.clear();
    v.subject.clear();
  } else {
    normalized = normalize_text(v.text);
  }
  std::span<const uint8_t> mime;
  if (!v.hidden) mime = v.mime_headers;
  std::optional<int64_t> id;
  if (v.id) id = id_value(*v.id);
  SqlValues values{id,
                   v.rfc724_mid,
                   v.chat_id,
                   v.from_id,
                   v.to_id,
                   v.timestamp,
                   v.timestamp_sent,
                   v.timestamp_rcvd,
                   static_cast<uint32_t>(v.viewtype),
                   static_cast<uint32_t>(v.state),
                   uint32_t{v.msgrmsg},
                   v.text,
                   normalized,
                   v.subject,
                   v.param,
                   v.hidden,
                   v.bytes,
                   mime,
                   v.in_reply_to,
                   v.references,
                   v.mime_modified,
                   v.error,
                   v.ephemeral_timer,
                   v.ephemeral_timestamp,
                   static_cast<uint32_t>(v.download_state),
                   v.hop_info};
#define AV_MSGS_INSERT(verb)                                                                 \
  verb " INTO msgs (id, rfc724_mid, chat_id, from_id, to_id, timestamp, timestamp_sent, "     \
       "timestamp_rcvd, type, state, msgrmsg, txt, txt_normalized, subject, param, hidden, "   \
       "bytes, mime_headers, mime_compressed, mime_in_reply_to, mime_references, "              \
       "mime_modified, error, ephemeral_timer, ephemeral_timestamp, download_state, hop_info) " \
       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "  \
       "?18, 1, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26)"
  // A new row. OR FAIL and no RETURNING keep SQLite from opening a statement journal for
  // the insert and its chat-list trigger (a copy of every page they touch, each message):
  // the row's own constraints are checked before anything of it is written, and the
  // trigger's update of the chat has no constraint to break, so a failing insert leaves
  // nothing behind, as under ABORT; an I/O or memory error without the journal rolls back
  // the whole transaction, which the write scope reports.
  static constexpr std::string_view kInsertNew = AV_MSGS_INSERT("INSERT OR FAIL");
  static constexpr std::string_view kInsertOrReplace = AV_MSGS_INSERT("INSERT")
      " ON CONFLICT (id) DO UPDATE SET rfc724_mid=excluded.rfc724_mid, "
      "chat_id=excluded.chat_id, from_id=excluded.from_id, to_id=excluded.to_id, "
      "timestamp_sent=excluded.timestamp_sent, type=excluded.type, "
      "state=max(state, excluded.state), msgrmsg=excluded.msgrmsg, txt=excluded.txt, "
      "txt_normalized=excluded.txt_normalized, subject=excluded.subject, "
      "param=excluded.param, hidden=excluded.hidden, bytes=excluded.bytes, "
      "mime_headers=excluded.mime_headers, mime_compressed=excluded.mime_compressed, "
      "mime_in_reply_to=excluded.mime_in_reply_to, mime_references=excluded.mime_references, "
      "mime_modified=excluded.mime_modified, error=excluded.error, "
      "ephemeral_timer=excluded.ephemeral_timer, "
      "ephemeral_timestamp=excluded.ephemeral_timestamp, "
      "download_state=excluded.download_state, hop_info=excluded.hop_info";
#undef AV_MSGS_INSERT
  using RowId = std::optional<int64_t>;
  AV_TRY(RowId row, ctx.sql.call_write([&](Connection& c) -> Result<RowId> {
    if (id) {
      // Inserted with this id, or the row of that id updated.
      AV_TRY(size_t changed, c.execute(kInsertOrReplace, values));
      if (changed == 0) return std::nullopt;
      return *id;
    }
    AV_TRY(size_t changed, c.execute(kInsertNew, values));
    if (changed == 0) return std::nullopt;
    return c.last_insert_rowid();
  }));
  if (!row || *row <= 0 || *row > int64_t{UINT32_MAX}) return fail("no row id returned");
  return static_cast<MsgId>(*row);
}

}  // namespace

Result<ReceivedMessage> add_parts(Context& ctx, ParsedMessage& m, AddPartsInput in) {
  // An app whose topic header names no topic fails before anything of it is stored.
  if (auto topic = m.header(KnownHeader::IrohGossipTopic);
      topic && std::ranges::any_of(m.parts, [](const auto& p) { return p.viewtype == Viewtype::Webxdc; }))
    AV_CHECK(decode_topic_header(*topic));
  // 1-3: recipient, name overrides, the chat and its members
  ContactId to_id = contact_id::SELF;
  if (!m.incoming && !in.recipient_ids.empty() && in.recipient_ids[0]) to_id = *in.recipient_ids[0];
  if (in.no_rename && m.from.display_name)
    for (auto& p : m.parts) p.param.set(Param::OverrideSenderName, *m.from.display_name);
  ChatId chat_id = in.chat_id;
  Blocked chat_id_blocked = in.chat_id_blocked;
  AV_TRY(auto chat, Chat::load_from_db(ctx, chat_id));
  if (m.incoming && chat_id != kTrashChatId) {
    AV_TRY(bool member, is_contact_in_chat(ctx, chat_id, in.from_id));
    if (!member) {
      std::string name = m.from.display_name.value_or(m.from.addr);
      for (auto& p : m.parts) p.param.set(Param::OverrideSenderName, name);
      if (chat.typ == Chattype::InBroadcast) {
        log_warn(ctx, "Not assigning msg '" + in.rfc724_mid + "' to broadcast " +
                          chat_id_str(chat_id) +
                          ": wrong sender: " + std::to_string(id_value(in.from_id)) + ".");
        AV_TRY(auto one_one, ChatIdBlocked::get_for_contact(ctx, in.from_id, Blocked::Request));
        chat_id = one_one.id;
        chat_id_blocked = one_one.blocked;
        AV_TRY(chat, Chat::load_from_db(ctx, chat_id));
      }
    }
  }
  // 4: group changes
  GroupChangeOutcome outcome;
  if (!chat_id_is_special(chat.id) && chat.typ == Chattype::Group) {
    AV_TRY(outcome, update_group_from_message(ctx, m, chat, in.from_id, in.recipient_ids,
                                              in.past_member_ids));
  } else if (!chat_id_is_special(chat.id) && chat.typ == Chattype::OutBroadcast) {
    AV_TRY(outcome, apply_changes_to_out_broadcast(ctx, m, chat, in.from_id));
  } else if (!chat_id_is_special(chat.id) && chat.typ == Chattype::InBroadcast) {
    AV_TRY(outcome, apply_changes_to_in_broadcast(ctx, m, chat, in.from_id));
  }
  // 5-7: Message-ID, timer, state and sort time
  std::string mid = parsed_message_id(m).value_or(in.rfc724_mid);
  AV_TRY(EphemeralTimer timer, message_timer(ctx, m, chat_id, in.partial.has_value()));
  MessageState state;
  if (m.incoming) {
    if (in.seen || !m.read_receipts.empty() || chat_id_blocked == Blocked::Yes || outcome.quiet)
      state = MessageState::InSeen;
    else if (is_stats_bot_addr(m.from.addr))
      state = MessageState::InNoticed;  // the statistics bot's replies raise no notification
    else
      state = MessageState::InFresh;
  } else {
    state = MessageState::OutDelivered;
  }
  AV_TRY(int64_t sort_timestamp,
         calc_sort_timestamp(ctx, m.timestamp_sent, chat_id, false, true, m.incoming));
  AV_TRY(sort_timestamp, sort_before_later_sent(ctx, chat_id, in.from_id, m.timestamp_sent,
                                                m.incoming, sort_timestamp));
  MessengerKind kind = in.msgrmsg;
  if (!chat_id_is_special(chat_id) && !m.parts.empty())
    AV_CHECK(apply_chat_timer(ctx, m, chat_id, in.from_id, timer, kind, sort_timestamp));
  // 9: texts of system messages
  std::optional<std::string> replacement;
  if (m.system_message == SystemMessage::LocationStreamingEnabled) {
    replacement = in.from_id == contact_id::SELF
                      ? stock_translated(ctx, StockMessage::YouEnabledLocation)
                      : stock_replace1(stock_translated(ctx, StockMessage::LocationEnabledBy),
                                       stock_contact_name(ctx, in.from_id));
  } else if (m.system_message == SystemMessage::EphemeralTimerChanged) {
    replacement = ephemeral_timer_change_text(ctx, timer, in.from_id);
    timer = EphemeralTimer{};
  }
  // 10: sort time after the parent, and quiet changes never jump to the bottom
  auto in_reply_to = m.header(KnownHeader::InReplyTo);
  if (in_reply_to) {
    if (auto first = first_message_id(*in_reply_to)) {
      AV_TRY(auto ts, ctx.sql.query_value<int64_t>("SELECT timestamp FROM msgs WHERE rfc724_mid=?",
                                                   {*first}));
      if (ts) sort_timestamp = std::max(sort_timestamp, *ts);
    }
  }
  if (outcome.quiet) {
    AV_TRY(auto newest, chat_timestamp_query(ctx, chat_id));
    if (newest) {
      sort_timestamp = std::min(sort_timestamp, *newest);
    } else {
      AV_TRY(int64_t created, chat_created_timestamp_query(ctx, chat_id));
      sort_timestamp = std::min(sort_timestamp, created);
    }
  }
  // 11: message-level values
  std::string references = m.header(KnownHeader::References).value_or("");
  std::string subject = get_subject(m).value_or("");
  std::vector<uint8_t> mime;
  if (m.mime_modified) {
    std::span<const uint8_t> src = m.decrypted_body.empty() ? in.raw : std::span<const uint8_t>(m.decrypted_body);
    [[maybe_unused]] sql::BlockingSection section;
    AV_TRY(mime, buf_compress(src));
  }
  // 12-13: the outcome's text and extra info messages
  if (!replacement) {
    replacement = outcome.display_text;
  } else if (outcome.display_text && !outcome.display_text->empty()) {
    outcome.extra_info_messages.push_back({*outcome.display_text, m.system_message, std::nullopt});
  }
  ChatId row_chat = (replacement && replacement->empty() && !in.partial) ? kTrashChatId : chat_id;
  if (replacement && replacement->empty()) replacement.reset();
  for (const auto& info : outcome.extra_info_messages) {
    InfoMsg msg;
    msg.text = info.text;
    msg.cmd = info.cmd;
    msg.added_removed_id = info.contact;
    msg.sort_timestamp = sort_timestamp;
    msg.timestamp_sent = m.timestamp_sent;
    AV_CHECK(add_info_msg_with(ctx, row_chat, msg));
  }
  // 15: edits and deletions of earlier messages
  AV_CHECK(apply_edit_or_delete(ctx, m, in.from_id, row_chat));

  // 17: the parts
  ReceivedMessage out;
  out.hidden = std::all_of(m.parts.begin(), m.parts.end(), [](const auto& p) { return p.is_reaction; });
  bool save_running = false;
  std::optional<MsgId> existing = in.existing_msg_id;
  DownloadState download = in.partial ? DownloadState::Available
                           : m.decryption_failed ? DownloadState::Undecipherable
                                                 : DownloadState::Done;
  for (size_t i = 0; i < m.parts.size(); ++i) {
    auto& part = m.parts[i];
    if (part.is_reaction)
      AV_CHECK(apply_received_reaction(ctx, part, in_reply_to.value_or(""), row_chat, in.from_id,
                                       sort_timestamp, m.incoming, in.seen));
    Params params = part.param;
    if (m.system_message != SystemMessage::Unknown) params.set_cmd(m.system_message);
    if (in.sender_provisional) params.set_int(Param::UnauthenticatedSender, 1);
    if (existing) {
      AV_TRY(auto old, Message::load_from_db_optional(ctx, *existing));
      if (old)
        for (char k : {Param::WebxdcSummary, Param::WebxdcSummaryTimestamp,
                       Param::WebxdcDocument, Param::WebxdcDocumentTimestamp})
          if (auto v = old->param.get(k)) params.set(k, *v);
    }
    Viewtype vt = replacement ? Viewtype::Text : part.viewtype;
    std::string text = replacement ? *replacement : part.text;
    bool empty = vt == Viewtype::Text && text.empty() && !params.exists(Param::Quote);
    if (outcome.changed_member) params.set_int(Param::ContactId, static_cast<int32_t>(*outcome.changed_member));
    if (m.mime_modified && !empty && !part.is_reaction) save_running = true;
    bool save = save_running && i + 1 == m.parts.size();
    bool trash = row_chat == kTrashChatId || (m.location_kml && empty && !save);
    RowValues v;
    v.id = existing;
    v.rfc724_mid = mid;
    v.chat_id = row_chat;
    v.from_id = in.from_id;
    v.to_id = to_id;
    v.timestamp = sort_timestamp;
    v.timestamp_sent = m.timestamp_sent;
    v.timestamp_rcvd = m.timestamp_rcvd;
    v.viewtype = vt;
    v.state = state;
    v.msgrmsg = static_cast<uint8_t>(kind);
    v.text = std::move(text);
    v.subject = subject;
    v.param = params.to_string();
    v.hidden = part.is_reaction;
    v.bytes = part.bytes;
    if (save) v.mime_headers = mime;
    v.in_reply_to = in_reply_to.value_or("");
    v.references = references;
    v.mime_modified = save;
    v.error = part.error.value_or("");
    v.ephemeral_timer = timer.duration.value_or(0);
    v.ephemeral_timestamp = ephemeral_timestamp_for(timer, state, m.timestamp_rcvd);
    v.download_state = download;
    v.hop_info = m.hop_info;
    AV_TRY(MsgId id, insert_received_msg_row(ctx, v, trash));
    if (msg_id_is_special(id)) return fail("Rowid " + std::to_string(id_value(id)) + " is special");
    out.message_ids.push_back(id);
    existing.reset();
  }
  // 18: a received debug-logging app registers itself
  for (size_t i = 0; i < out.message_ids.size(); ++i)
    AV_CHECK(maybe_set_logging_xdc(ctx, static_cast<uint32_t>(m.parts[i].viewtype), row_chat,
                                   m.parts[i].param.get_view(Param::Filename), out.message_ids[i]));
  // 19: a full message without parts leaves a tombstone of the old row
  if (existing) AV_CHECK(insert_tombstone(ctx, *existing, in.rfc724_mid == mid));
  // 20: unarchive, except when someone else was removed
  auto removed = m.header(KnownHeader::ChatGroupMemberRemoved);
  bool self_removed = false;
  if (removed) {
    AV_TRY(self_removed, ctx.is_own_address(*removed));
  }
  if (!removed || self_removed) AV_CHECK(chat_unarchive_if_not_muted(ctx, row_chat, state));
  // One line for the decision and the outcome: each log line is a write to the log.
  log_info(ctx, "Message has " + std::to_string(m.parts.size()) +
                    " parts and is assigned to chat #" + std::to_string(id_value(row_chat)) +
                    " (chat assignment is " + in.chat_decision + ").");
  // 22: the chat's last subject
  if (row_chat != kTrashChatId && !out.hidden) {
    AV_TRY(auto c, Chat::load_from_db(ctx, row_chat));
    const std::string before = c.param.to_string();
    if (update_param_timestamp(c.param, Param::SubjectTimestamp, sort_timestamp))
      c.param.set(Param::LastSubject, subject);
    if (c.param.get_int(Param::Unpromoted).value_or(0) != 0) c.param.remove(Param::Unpromoted);
    // Most messages of a conversation leave the parameters as they were.
    if (c.param.to_string() != before) AV_CHECK(c.update_param(ctx));
  }
  out.chat_id = row_chat;
  out.state = state;
  out.sort_timestamp = sort_timestamp;
  out.delete_server_copy = !m.incoming && !m.read_receipts.empty() && kind == MessengerKind::ChatMessage;
  return out;
}

}  // namespace avelin
