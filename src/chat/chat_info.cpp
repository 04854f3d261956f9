#include "chat/chat_info.hpp"

#include "chat/chat_actions.hpp"
#include "chat/members.hpp"
#include "context/context.hpp"
#include "events/emit.hpp"
#include "log/log.hpp"
#include "message/send_msg.hpp"
#include "tools/time_tools.hpp"
#include "async/sync.hpp"

namespace avelin {

Result<EphemeralTimer> ephemeral_timer_load_for_chat(const Context& ctx, ChatId chat_id) {
  AV_TRY(auto row, ctx.sql.query_optional_row(
                       "SELECT IFNULL(ephemeral_timer, 0) FROM chats WHERE id=?", {chat_id},
                       [](const Row& r) { return r.get<uint32_t>(0); }));
  if (!row) return fail("Chat " + chat_id_str(chat_id) + " not found");
  EphemeralTimer t;
  if (*row != 0) t.duration = *row;
  return t;
}

static_assert(static_cast<int>(MessageState::InFresh) == 10, "AV_NOTICED_MSGS names it");

Result<int64_t> calc_sort_timestamp(const Context& ctx, int64_t message_timestamp,
                                    ChatId chat_id, bool always_sort_to_bottom, bool received,
                                    bool incoming) {
  int64_t sort = std::min(message_timestamp, ctx.smeared_timestamp().current());
  // Only rows newer than `sort` can raise it, so each query reads just those from the
  // (chat_id, timestamp, ...) index instead of every row of the chat.
  std::optional<int64_t> last;
  if (always_sort_to_bottom) {
    AV_TRY(last, ctx.sql.query_value<int64_t>(
                     "SELECT MAX(timestamp) FROM msgs WHERE chat_id=? AND timestamp>? AND state!=? "
                     "HAVING COUNT(*) > 0",
                     {chat_id, sort, static_cast<uint32_t>(MessageState::OutDraft)}));
  } else if (received) {
    AV_TRY(last, ctx.sql.query_value<int64_t>(
                     "SELECT MAX(timestamp) FROM " AV_NOTICED_MSGS
                     " AND chat_id=? AND timestamp>? HAVING COUNT(*) > 0",
                     {chat_id, sort}));
    // An own sent copy is raised to the newest message only when no seen message was sent
    // after it.
    if (last && !incoming) {
      AV_TRY(auto seen_sent, ctx.sql.query_value<int64_t>(
                                 "SELECT MAX(IIF(state=?,timestamp_sent,0)) FROM msgs WHERE "
                                 "chat_id=? AND hidden=0 AND state>? HAVING COUNT(*) > 0",
                                 {16, chat_id, 10}));
      if (seen_sent.value_or(0) > message_timestamp) last.reset();
    }
  }
  if (last && *last > sort) sort = *last;
  return sort;
}

Result<MsgId> add_info_msg_with(Context& ctx, ChatId chat_id, const InfoMsg& info) {
  std::string mid = create_outgoing_rfc724_mid();
  AV_TRY(auto timer, ephemeral_timer_load_for_chat(ctx, chat_id));
  Params params;
  if (info.cmd != SystemMessage::Unknown) params.set_cmd(info.cmd);
  if (info.added_removed_id) params.set_i64(Param::ContactId, id_value(*info.added_removed_id));
  int64_t sort = 0;
  if (info.sort_timestamp) {
    sort = *info.sort_timestamp;
  } else {
    AV_TRY(sort, calc_sort_timestamp(ctx, ctx.smeared_timestamp().current(), chat_id, true,
                                     false, false));
  }
  int64_t sent = info.timestamp_sent ? info.timestamp_sent : unix_time_now();
  AV_TRY(auto row,
         ctx.sql.insert(
             "INSERT INTO msgs (chat_id,from_id,to_id,timestamp,timestamp_sent,timestamp_rcvd,"
             "type,state,txt,txt_normalized,rfc724_mid,ephemeral_timer,param,mime_in_reply_to)\n"
             "        VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?);",
             {chat_id, info.from_id.value_or(kInfoContactId), kInfoContactId, sort, sent, sent,
              static_cast<uint32_t>(Viewtype::Text),
              static_cast<uint32_t>(MessageState::InNoticed), info.text,
              normalize_text(info.text), mid, timer.duration.value_or(0), params.to_string(),
              info.parent_mid.value_or("")}));
  ctx.new_msgs_notify().notify_one();
  if (!row || !std::in_range<uint32_t>(*row))
    return fail("out of range integral type conversion attempted");
  auto id = static_cast<MsgId>(*row);
  emit_msgs_changed(ctx, chat_id, id);
  return id;
}

Result<MsgId> add_info_msg(Context& ctx, ChatId chat_id, std::string_view text) {
  InfoMsg info;
  info.text = std::string(text);
  return add_info_msg_with(ctx, chat_id, info);
}

Result<MsgId> add_device_msg_with_importance(Context& ctx, std::optional<std::string> label,
                                             Message* msg, bool important) {
  if (!label && !msg) return fail("device-messages need label, msg or both");
  if (label && label->empty()) return fail("empty label");
  auto label_used = [&]() -> Result<bool> {
    return ctx.sql.exists("SELECT COUNT(label) FROM devmsglabels WHERE label=?", {*label});
  };
  if (label) {
    AV_TRY(bool used, label_used());
    if (used) {
      log_info(ctx, "Device-message " + *label + " already added.");
      return MsgId(0);
    }
  }
  MsgId id{};
  ChatId chat_id{};
  if (msg) {
    AV_TRY(chat_id, chat_id_for_contact(ctx, kDeviceContactId));
    std::string mid = create_outgoing_rfc724_mid();
    int64_t sent = ctx.create_smeared_timestamp();
    msg->timestamp_sort = sent;
    AV_TRY(auto newest, chat_timestamp_query(ctx, chat_id));
    if (newest && msg->timestamp_sort <= *newest) msg->timestamp_sort = *newest + 1;
    AV_CHECK(prepare_msg_blob(ctx, *msg));
    // The label test is repeated on the writer, in one transaction with both inserts, so
    // concurrent callers with one label write one message.
    AV_TRY(auto row, ctx.sql.transaction([&](Connection& c) -> Result<std::optional<int64_t>> {
      if (label) {
        AV_TRY(auto n, c.query_value<int64_t>(
                           "SELECT COUNT(label) FROM devmsglabels WHERE label=?", {*label}));
        if (n.value_or(0) > 0) return std::optional<int64_t>();
      }
      AV_CHECK(c.execute(
          "INSERT INTO msgs (\nchat_id,\nfrom_id,\nto_id,\ntimestamp,\ntimestamp_sent,\n"
          "timestamp_rcvd,\ntype,state,\ntxt,\ntxt_normalized,\nparam,\nrfc724_mid)\n"
          "VALUES (?,?,?,?,?,?,?,?,?,?,?,?);",
          {chat_id, kDeviceContactId, kSelfContactId, msg->timestamp_sort, sent, sent,
           static_cast<uint32_t>(msg->viewtype), static_cast<uint32_t>(MessageState::InFresh),
           msg->text, normalize_text(msg->text), msg->param.to_string(), mid}));
      int64_t r = c.last_insert_rowid();
      if (label) AV_CHECK(c.execute("INSERT INTO devmsglabels (label) VALUES (?);", {*label}));
      return std::optional<int64_t>(r);
    }));
    if (!row) {
      log_info(ctx, "Device-message " + *label + " already added.");
      return MsgId(0);
    }
    ctx.new_msgs_notify().notify_one();
    if (!std::in_range<uint32_t>(*row)) return fail("out of range integral type conversion attempted");
    id = static_cast<MsgId>(*row);
    if (!msg->hidden) AV_CHECK(chat_unarchive_if_not_muted(ctx, chat_id, MessageState::InFresh));
  } else {
    AV_CHECK(ctx.sql.execute("INSERT INTO devmsglabels (label) VALUES (?);", {*label}));
  }
  if (id != MsgId{}) {
    if (important) {
      ctx.emit_event(event::IncomingMsg{chat_id, id});
      emit_chatlist_changed(ctx);
      emit_chatlist_item_changed(ctx, chat_id);
    } else {
      emit_msgs_changed(ctx, chat_id, id);
    }
  }
  return id;
}

Result<MsgId> add_device_msg(Context& ctx, std::optional<std::string> label, Message* msg) {
  return add_device_msg_with_importance(ctx, std::move(label), msg, false);
}

Result<void> delete_and_reset_all_device_msgs(Context& ctx) {
  AV_CHECK(ctx.sql.execute("DELETE FROM msgs WHERE from_id=?;", {kDeviceContactId}));
  AV_CHECK(ctx.sql.execute("DELETE FROM devmsglabels;"));
  AV_CHECK(ctx.sql.execute(
      "INSERT INTO devmsglabels (label) VALUES (\"core-welcome-image\"), (\"core-welcome\")"));
  AV_CHECK(ctx.set_config(Config::QuotaExceeding, std::nullopt));
  return ok();
}

}  // namespace avelin
