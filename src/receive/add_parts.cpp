// Writing the rows of a received message: state, sort time, chat and one row per part.
#include <algorithm>

#include "async/runtime.hpp"
#include "chat/chat_actions.hpp"
#include "chat/chat_info.hpp"
#include "chat/members.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "ephemeral/ephemeral.hpp"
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
#include "webxdc/maps_register.hpp"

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

// The rows of one received message, phase by phase: the chat it lands in, the changes it
// makes to that chat, its state and sort time, its texts, then one row per part and what
// follows them.
class PartsAdding {
 public:
  PartsAdding(Context& ctx, ParsedMessage& m, AddPartsInput in)
      : ctx_(ctx),
        m_(m),
        in_(std::move(in)),
        chat_id_(in_.chat_id),
        chat_id_blocked_(in_.chat_id_blocked) {}

  Result<ReceivedMessage> run() {
    AV_CHECK(check_app_topic());
    AV_CHECK(settle_chat());
    AV_CHECK(apply_chat_changes());
    AV_CHECK(decide_state_and_sort_time());
    take_system_message_text();
    AV_CHECK(adjust_sort_time());
    AV_CHECK(take_message_values());
    AV_CHECK(add_info_messages());
    // Edits and deletions of earlier messages.
    if (m_.header(KnownHeader::ChatEdit) || m_.header(KnownHeader::ChatDelete))
      chat_as_loaded_ = false;
    AV_CHECK(apply_edit_or_delete(ctx_, m_, in_.from_id, row_chat_));
    AV_CHECK(store_parts());
    AV_CHECK(finish_rows());
    AV_CHECK(update_chat_subject());
    out_.chat_id = row_chat_;
    out_.state = state_;
    out_.sort_timestamp = sort_timestamp_;
    out_.delete_server_copy =
        !m_.incoming && !m_.read_receipts.empty() && kind_ == MessengerKind::ChatMessage;
    return std::move(out_);
  }

 private:
  // An app whose topic header names no topic fails before anything of it is stored.
  Result<void> check_app_topic() const {
    auto topic = m_.header(KnownHeader::IrohGossipTopic);
    if (topic && std::ranges::any_of(m_.parts, [](const auto& p) {
          return p.viewtype == Viewtype::Webxdc;
        }))
      AV_CHECK(decode_topic_header(*topic));
    return ok();
  }

  // The recipient, the name overrides, and the chat: a sender who is no member of an
  // incoming broadcast writes to the one-to-one chat instead.
  Result<void> settle_chat() {
    if (!m_.incoming && !in_.recipient_ids.empty() && in_.recipient_ids[0])
      to_id_ = *in_.recipient_ids[0];
    if (in_.no_rename && m_.from.display_name)
      for (auto& p : m_.parts) p.param.set(Param::OverrideSenderName, *m_.from.display_name);
    AV_TRY(chat_, Chat::load_from_db(ctx_, chat_id_, chat_timer_));
    chat_as_loaded_ = true;
    if (!m_.incoming || chat_id_ == kTrashChatId || in_.from_member) return ok();
    AV_TRY(bool member, is_contact_in_chat(ctx_, chat_id_, in_.from_id));
    if (member) return ok();
    std::string name = m_.from.display_name.value_or(m_.from.addr);
    for (auto& p : m_.parts) p.param.set(Param::OverrideSenderName, name);
    if (chat_.typ != Chattype::InBroadcast) return ok();
    log_warn(ctx_, "Not assigning msg '" + in_.rfc724_mid + "' to broadcast " +
                       chat_id_str(chat_id_) +
                       ": wrong sender: " + std::to_string(id_value(in_.from_id)) + ".");
    AV_TRY(auto one_one, ChatIdBlocked::get_for_contact(ctx_, in_.from_id, Blocked::Request));
    chat_id_ = one_one.id;
    chat_id_blocked_ = one_one.blocked;
    AV_TRY(chat_, Chat::load_from_db(ctx_, chat_id_, chat_timer_));
    return ok();
  }

  Result<void> apply_chat_changes() {
    if (chat_id_is_special(chat_.id)) return ok();
    if (chat_.typ == Chattype::Group || chat_.typ == Chattype::OutBroadcast ||
        chat_.typ == Chattype::InBroadcast)
      chat_as_loaded_ = false;
    if (chat_.typ == Chattype::Group) {
      AV_TRY(outcome_, update_group_from_message(ctx_, m_, chat_, in_.from_id, in_.recipient_ids,
                                                 in_.past_member_ids));
    } else if (chat_.typ == Chattype::OutBroadcast) {
      AV_TRY(outcome_, apply_changes_to_out_broadcast(ctx_, m_, chat_, in_.from_id));
    } else if (chat_.typ == Chattype::InBroadcast) {
      AV_TRY(outcome_, apply_changes_to_in_broadcast(ctx_, m_, chat_, in_.from_id));
    }
    return ok();
  }

  // The Message-ID, the timer, the state and the sort time.
  Result<void> decide_state_and_sort_time() {
    mid_ = parsed_message_id(m_).value_or(in_.rfc724_mid);
    AV_TRY(timer_, message_timer(ctx_, m_, chat_id_, chat_timer_,
                                 in_.partial.has_value()));
    if (m_.incoming) {
      if (in_.seen || !m_.read_receipts.empty() || chat_id_blocked_ == Blocked::Yes ||
          outcome_.quiet)
        state_ = MessageState::InSeen;
      else if (is_stats_bot_addr(m_.from.addr))
        state_ = MessageState::InNoticed;  // the statistics bot's replies raise no notification
      else
        state_ = MessageState::InFresh;
    } else {
      state_ = MessageState::OutDelivered;
    }
    AV_TRY(sort_timestamp_, received_sort_timestamp(ctx_, chat_id_, in_.from_id,
                                                    m_.timestamp_sent, m_.incoming));
    kind_ = in_.msgrmsg;
    if (!chat_id_is_special(chat_id_) && !m_.parts.empty()) {
      AV_TRY(bool changed, apply_chat_timer(ctx_, m_, chat_id_, chat_timer_,
                                            in_.from_id, timer_, kind_, sort_timestamp_));
      if (changed) chat_as_loaded_ = false;
    }
    return ok();
  }

  void take_system_message_text() {
    if (m_.system_message == SystemMessage::LocationStreamingEnabled) {
      replacement_ = in_.from_id == contact_id::SELF
                         ? stock_translated(ctx_, StockMessage::YouEnabledLocation)
                         : stock_replace1(stock_translated(ctx_, StockMessage::LocationEnabledBy),
                                          stock_contact_name(ctx_, in_.from_id));
    } else if (m_.system_message == SystemMessage::EphemeralTimerChanged) {
      replacement_ = ephemeral_timer_change_text(ctx_, timer_, in_.from_id);
      timer_ = EphemeralTimer{};
    }
  }

  // The sort time after the parent's, and quiet changes never jump to the bottom.
  Result<void> adjust_sort_time() {
    in_reply_to_ = m_.header(KnownHeader::InReplyTo);
    if (in_reply_to_) {
      if (auto first = first_message_id(*in_reply_to_)) {
        AV_TRY(auto ts, ctx_.sql.query_value<int64_t>(
                            "SELECT timestamp FROM msgs WHERE rfc724_mid=?", {*first}));
        if (ts) sort_timestamp_ = std::max(sort_timestamp_, *ts);
      }
    }
    if (!outcome_.quiet) return ok();
    AV_TRY(auto newest, chat_timestamp_query(ctx_, chat_id_));
    if (newest) {
      sort_timestamp_ = std::min(sort_timestamp_, *newest);
    } else {
      AV_TRY(int64_t created, chat_created_timestamp_query(ctx_, chat_id_));
      sort_timestamp_ = std::min(sort_timestamp_, created);
    }
    return ok();
  }

  Result<void> take_message_values() {
    references_ = m_.header(KnownHeader::References).value_or("");
    subject_ = get_subject(m_).value_or("");
    if (!m_.mime_modified) return ok();
    std::span<const uint8_t> src =
        m_.decrypted_body.empty() ? in_.raw : std::span<const uint8_t>(m_.decrypted_body);
    [[maybe_unused]] sql::BlockingSection section;
    AV_TRY(mime_, buf_compress(src));
    return ok();
  }

  // The outcome's text replaces the message's or becomes an info message of its own; an
  // empty replacement trashes a full message.
  Result<void> add_info_messages() {
    if (!replacement_) {
      replacement_ = outcome_.display_text;
    } else if (outcome_.display_text && !outcome_.display_text->empty()) {
      outcome_.extra_info_messages.push_back(
          {*outcome_.display_text, m_.system_message, std::nullopt});
    }
    row_chat_ = (replacement_ && replacement_->empty() && !in_.partial) ? kTrashChatId : chat_id_;
    if (replacement_ && replacement_->empty()) replacement_.reset();
    if (!outcome_.extra_info_messages.empty()) chat_as_loaded_ = false;
    for (const auto& info : outcome_.extra_info_messages) {
      InfoMsg msg;
      msg.text = info.text;
      msg.cmd = info.cmd;
      msg.added_removed_id = info.contact;
      msg.sort_timestamp = sort_timestamp_;
      msg.timestamp_sent = m_.timestamp_sent;
      AV_CHECK(add_info_msg_with(ctx_, row_chat_, msg));
    }
    return ok();
  }

  Result<void> store_parts() {
    out_.hidden = std::all_of(m_.parts.begin(), m_.parts.end(),
                              [](const auto& p) { return p.is_reaction; });
    existing_ = in_.existing_msg_id;
    for (size_t i = 0; i < m_.parts.size(); ++i) {
      auto& part = m_.parts[i];
      if (part.is_reaction) {
        chat_as_loaded_ = false;
        AV_CHECK(apply_received_reaction(ctx_, part, in_reply_to_.value_or(""), row_chat_,
                                         in_.from_id, sort_timestamp_, m_.incoming, in_.seen));
      }
      AV_TRY(auto row, part_row(part, i + 1 == m_.parts.size()));
      AV_TRY(MsgId id, insert_received_msg_row(ctx_, row.first, row.second));
      if (msg_id_is_special(id))
        return fail("Rowid " + std::to_string(id_value(id)) + " is special");
      out_.message_ids.push_back(id);
      existing_.reset();
    }
    return ok();
  }

  // The values of one part's row and whether it goes to the trash; the last part carries
  // the message's full form when one is kept.
  Result<std::pair<RowValues, bool>> part_row(const ParsedPart& part, bool last) {
    Params params = part.param;
    if (m_.system_message != SystemMessage::Unknown) params.set_cmd(m_.system_message);
    if (in_.sender_provisional) params.set_int(Param::UnauthenticatedSender, 1);
    if (existing_) {
      AV_TRY(auto old, Message::load_from_db_optional(ctx_, *existing_));
      if (old)
        for (char k : {Param::WebxdcSummary, Param::WebxdcSummaryTimestamp,
                       Param::WebxdcDocument, Param::WebxdcDocumentTimestamp})
          if (auto v = old->param.get(k)) params.set(k, *v);
    }
    Viewtype vt = replacement_ ? Viewtype::Text : part.viewtype;
    std::string text = replacement_ ? *replacement_ : part.text;
    bool empty = vt == Viewtype::Text && text.empty() && !params.exists(Param::Quote);
    if (outcome_.changed_member)
      params.set_int(Param::ContactId, static_cast<int32_t>(*outcome_.changed_member));
    if (m_.mime_modified && !empty && !part.is_reaction) save_running_ = true;
    bool save = save_running_ && last;
    bool trash = row_chat_ == kTrashChatId || (m_.location_kml && empty && !save);
    RowValues v;
    v.id = existing_;
    v.rfc724_mid = mid_;
    v.chat_id = row_chat_;
    v.from_id = in_.from_id;
    v.to_id = to_id_;
    v.timestamp = sort_timestamp_;
    v.timestamp_sent = m_.timestamp_sent;
    v.timestamp_rcvd = m_.timestamp_rcvd;
    v.viewtype = vt;
    v.state = state_;
    v.msgrmsg = static_cast<uint8_t>(kind_);
    v.text = std::move(text);
    v.subject = subject_;
    v.param = params.to_string();
    v.hidden = part.is_reaction;
    v.bytes = part.bytes;
    if (save) v.mime_headers = mime_;
    v.in_reply_to = in_reply_to_.value_or("");
    v.references = references_;
    v.mime_modified = save;
    v.error = part.error.value_or("");
    v.ephemeral_timer = timer_.duration.value_or(0);
    v.ephemeral_timestamp = ephemeral_timestamp_for(timer_, state_, m_.timestamp_rcvd);
    v.download_state = in_.partial           ? DownloadState::Available
                       : m_.decryption_failed ? DownloadState::Undecipherable
                                              : DownloadState::Done;
    v.hop_info = m_.hop_info;
    return std::pair{std::move(v), trash};
  }

  // A debug-logging app registers itself, a full message without parts leaves a tombstone
  // of the old row, and the chat is unarchived unless someone else was removed.
  Result<void> finish_rows() {
    for (size_t i = 0; i < out_.message_ids.size(); ++i)
      AV_CHECK(maybe_set_logging_xdc(ctx_, static_cast<uint32_t>(m_.parts[i].viewtype), row_chat_,
                                     m_.parts[i].param.get_view(Param::Filename),
                                     out_.message_ids[i]));
    if (existing_) AV_CHECK(insert_tombstone(ctx_, *existing_, in_.rfc724_mid == mid_));
    auto removed = m_.header(KnownHeader::ChatGroupMemberRemoved);
    bool self_removed = false;
    if (removed) {
      AV_TRY(self_removed, ctx_.is_own_address(*removed));
    }
    // A chat that was not archived when it was loaded is not archived now: storing a message
    // only ever unarchives, and the write transaction keeps everything else out.
    const bool may_be_archived =
        row_chat_ != chat_.id || chat_.visibility == ChatVisibility::Archived;
    if ((!removed || self_removed) && may_be_archived)
      AV_CHECK(chat_unarchive_if_not_muted(ctx_, row_chat_, state_));
    // One line for the decision and the outcome: each log line is a write to the log.
    log_info(ctx_, "Message has " + std::to_string(m_.parts.size()) +
                       " parts and is assigned to chat #" + std::to_string(id_value(row_chat_)) +
                       " (chat assignment is " + in_.chat_decision + ").");
    return ok();
  }

  // The chat's last subject.
  Result<void> update_chat_subject() const {
    if (row_chat_ == kTrashChatId || out_.hidden) return ok();
    Params param;
    if (chat_as_loaded_ && row_chat_ == chat_.id) {
      param = chat_.param;
    } else {
      // The parameters alone, read as loading the chat reads them.
      AV_TRY(auto text, ctx_.sql.query_value<std::optional<std::string>>(
                            "SELECT param FROM chats WHERE id=?", {row_chat_}));
      if (!text) return fail("Failed loading chat " + chat_id_str(row_chat_) + " from database");
      param = Params::from_str(text->value_or("")).value_or(Params{});
    }
    // Most messages of a conversation leave the parameters as they were: each step notes
    // whether it changes a value, in place of comparing the text form before and after.
    bool changed = false;
    const std::optional<std::string> stamp = param.get(Param::SubjectTimestamp);
    if (update_param_timestamp(param, Param::SubjectTimestamp, sort_timestamp_)) {
      changed = param.get_view(Param::SubjectTimestamp) != stamp;
      if (param.get_view(Param::LastSubject) != subject_) {
        param.set(Param::LastSubject, subject_);
        changed = true;
      }
    }
    if (param.get_int(Param::Unpromoted).value_or(0) != 0) {
      param.remove(Param::Unpromoted);
      changed = true;
    }
    if (changed)
      AV_CHECK(ctx_.sql.execute("UPDATE chats SET param=? WHERE id=?",
                                {param.to_string(), row_chat_}));
    return ok();
  }

  Context& ctx_;
  ParsedMessage& m_;
  const AddPartsInput in_;
  ContactId to_id_ = contact_id::SELF;
  ChatId chat_id_;
  Blocked chat_id_blocked_;
  Chat chat_;
  // The chat's timer, loaded with `chat_`: only the timer change of this message writes it.
  std::optional<EphemeralTimer> chat_timer_;
  // Nothing written since `chat_` was loaded can have changed its parameters: no chat
  // changes, no timer change, no info messages, reactions, edits or deletions.
  bool chat_as_loaded_ = false;
  GroupChangeOutcome outcome_;
  std::string mid_;
  EphemeralTimer timer_;
  MessageState state_ = MessageState::Undefined;
  int64_t sort_timestamp_ = 0;
  MessengerKind kind_{};
  std::optional<std::string> replacement_;
  std::optional<std::string> in_reply_to_;
  std::string references_;
  std::string subject_;
  std::vector<uint8_t> mime_;
  ChatId row_chat_{};
  ReceivedMessage out_;
  bool save_running_ = false;
  std::optional<MsgId> existing_;
};

}  // namespace

Result<ReceivedMessage> add_parts(Context& ctx, ParsedMessage& m, AddPartsInput in) {
  return PartsAdding(ctx, m, std::move(in)).run();
}

}  // namespace avelin
