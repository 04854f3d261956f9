#include "sync/sync.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <set>

#include "async/task.hpp"
#include "chat/chat.hpp"
#include "chat/chat_sync.hpp"
#include "context/context.hpp"
#include "context/waker.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "message/send_msg.hpp"
#include "stock_str/stock_str.hpp"
#include "sync/save_message.hpp"
#include "token/token.hpp"
#include "tools/time_tools.hpp"
#include "transport/transport_sync.hpp"

namespace avelin {

Result<void> insert_sync_item(Context& ctx, const SyncData& data) {
  const int64_t now = unix_time_now();
  AV_TRY(bool allowed, ctx.may_send_sync_items());
  if (!allowed) return ok();
  AV_TRY(std::string text, sync_item_to_json(now, data));
  AV_CHECK(ctx.sql.execute("INSERT INTO multi_device_sync (item) VALUES(?);", {text}));
  return ok();
}

Result<void> insert_sync_item_and_wake(Context& ctx, const SyncData& data) {
  AV_CHECK(insert_sync_item(ctx, data));
  ctx.waker().interrupt_inbox();
  return ok();
}

Result<void> queue_sync_item(Context& ctx, std::optional<std::string_view> grpid) {
  AV_TRY(bool allowed, ctx.may_send_sync_items());
  if (!allowed) return ok();
  if (grpid && grpid->empty()) grpid.reset();  // the own contact's invitation
  AV_TRY(auto invitenumber, lookup_token(ctx, TokenNamespace::InviteNumber, grpid));
  AV_TRY(auto auth, lookup_token(ctx, TokenNamespace::Auth, grpid));
  if (!invitenumber || !auth) return ok();
  std::optional<std::string> group;
  if (grpid) group = std::string(*grpid);
  return insert_sync_item(ctx, sync_data::AddQrToken{{*invitenumber, *auth, std::move(group)}});
}

Result<void> queue_qr_token_deletion(Context& ctx, std::string_view invitenumber,
                                     std::string_view auth) {
  return insert_sync_item_and_wake(
      ctx, sync_data::DeleteQrToken{{std::string(invitenumber), std::string(auth), std::nullopt}});
}

namespace {

Result<void> add_qr_token(Context& ctx, const QrTokenData& t, int64_t ts) {
  AV_CHECK(insert_token(ctx, TokenNamespace::InviteNumber, t.grpid, t.invitenumber, ts));
  return insert_token(ctx, TokenNamespace::Auth, t.grpid, t.auth, ts);
}

// Every token of the invitation that either token names: by the invitation number at any
// time, by the authentication code only when it is not newer than the withdrawal.
Result<void> delete_qr_token(Context& ctx, const QrTokenData& t, int64_t ts) {
  AV_CHECK(ctx.sql.execute(
      "DELETE FROM tokens WHERE foreign_key IN "
      "(SELECT foreign_key FROM tokens WHERE token=? OR token=? AND timestamp<=?)",
      {t.invitenumber, t.auth, ts}));
  return ok();
}

Result<void> apply_config(Context& ctx, const sync_data::Config& item) {
  // Applied as the value alone, never with the I/O pause of a user's change: this runs
  // inside a loop task, which the pause would stop while it holds the guard.
  std::optional<std::string> before;
  if (item.key == Config::MvboxMove) before = ctx.get_config(item.key).value_or(std::nullopt);
  AV_CHECK(ctx.apply_synced_config(item.key, item.val));
  // Whether the move folder has a loop is decided when the loops start: restart them,
  // from a task of their own, for the new setting to take effect now.
  if (item.key == Config::MvboxMove && before != ctx.get_config(item.key).value_or(std::nullopt))
    ctx.waker().restart_detached(ctx);
  return ok();
}

Result<void> save_message(Context& ctx, const sync_data::SaveMessage& item) {
  AV_TRY(auto src, rfc724_mid_exists(ctx, item.src));
  if (!src) return ok();  // not on this device
  AV_CHECK(save_copy_in_self_talk(ctx, *src, item.dest));
  return ok();
}

Result<void> delete_messages(Context& ctx, const sync_data::DeleteMessages& item) {
  std::vector<MsgId> deleted;
  std::set<ChatId> chats;
  for (const auto& mid : item.msgs) {
    AV_TRY(auto id, rfc724_mid_exists(ctx, mid));
    if (!id) {
      log_warn(ctx, "Sync message delete: " + mid + " not found.");
      continue;
    }
    AV_TRY(auto msg, Message::load_from_db_optional(ctx, *id));
    if (!msg) {
      log_warn(ctx, "Sync message delete: Database entry does not exist.");
      continue;
    }
    AV_CHECK(delete_loaded_msg_locally(ctx, *msg));
    deleted.push_back(*id);
    chats.insert(msg->chat_id);
  }
  return finish_local_deletions(ctx, deleted, chats);
}

Result<void> apply_transports(Context& ctx, const sync_data::Transports& item) {
  const boost::json::object payload{{"transports", item.transports},
                                    {"removed_transports", item.removed_transports}};
  return apply_transports_sync_item(ctx, boost::json::serialize(payload));
}

async::Task<void> execute_one(Context& ctx, SyncApplyKey key, const SyncData& data, int64_t ts) {
  if (const auto* a = std::get_if<sync_data::AlterChat>(&data))
    co_return co_await sync_alter_chat(ctx, key, a->id, a->action);
  if (const auto* t = std::get_if<sync_data::AddQrToken>(&data))
    co_return add_qr_token(ctx, t->token, ts);
  if (const auto* t = std::get_if<sync_data::DeleteQrToken>(&data))
    co_return delete_qr_token(ctx, t->token, ts);
  if (const auto* c = std::get_if<sync_data::Config>(&data)) co_return apply_config(ctx, *c);
  if (const auto* s = std::get_if<sync_data::SaveMessage>(&data)) co_return save_message(ctx, *s);
  if (const auto* d = std::get_if<sync_data::DeleteMessages>(&data))
    co_return delete_messages(ctx, *d);
  co_return apply_transports(ctx, std::get<sync_data::Transports>(data));
}

}  // namespace

async::Awaitable<void> execute_sync_items(Context& ctx, const SyncItems& items,
                                          int64_t reference_time) {
  log_info(ctx, "executing " + std::to_string(items.items.size()) + " sync item(s)");
  for (const auto& item : items.items) {
    const auto* data = std::get_if<SyncData>(&item.data);
    if (!data) {
      log_warn(ctx, "Ignored unknown sync item: " + received_sync_item_text(item) + ".");
      continue;
    }
    // Tokens count from the earlier of the two: a device whose clock runs ahead cannot make
    // an invitation live longer.
    const int64_t ts = std::min(item.timestamp, reference_time);
    auto applied = co_await execute_one(ctx, SyncApplyKey(), *data, ts);
    (void)log_err(ctx, std::move(applied));
  }
  if (items.items.empty()) co_return;
  // Another device sends sync items, so this one takes part from now on.
  auto bcc_self = ctx.get_config_bool(Config::BccSelf);
  if (bcc_self && !*bcc_self) {
    auto set = ctx.set_config_internal(Config::BccSelf, "1", false);
    if (!set) log_warn(ctx, "Failed to switch bcc_self on: " + set.error().to_string());
  }
}

async::Task<std::optional<MsgId>> flush_sync_items(Context& ctx) {
  // The body is built as the rows are read: each item text is copied once, from the
  // statement into the body, not into a string of its own first.
  SyncItemsBody body;
  AV_CO_TRY(auto row_ids,
            ctx.sql.query_list("SELECT id, item FROM multi_device_sync ORDER BY id;", {},
                               [&](const Row& r) -> Result<int64_t> {
                                 AV_TRY(int64_t id, r.get<int64_t>(0));
                                 if (auto text = r.text_view(1)) {
                                   body.add(*text);
                                   return id;
                                 }
                                 AV_TRY(std::string item, r.get<std::string>(1));
                                 body.add(item);
                                 return id;
                               }));
  if (row_ids.empty()) co_return std::optional<MsgId>();
  std::string ids;
  for (int64_t id : row_ids) {
    if (!ids.empty()) ids += ',';
    ids += std::to_string(id);
  }
  AV_CO_TRY(ChatId chat, create_chat_for_contact_with_blocked(ctx, kSelfContactId, Blocked::Yes));
  Message msg = Message::new_text(stock_translated(ctx.stock_strings(), StockMessage::SyncMsgBody));
  msg.subject = stock_translated(ctx.stock_strings(), StockMessage::SyncMsgSubject);
  msg.hidden = true;
  msg.param.set_cmd(SystemMessage::MultiDeviceSync);
  msg.param.set_string(Param::Arg, std::move(body).finish());
  msg.param.set(Param::Arg2, ids);
  msg.param.set_int(Param::GuaranteeE2ee, 1);
  auto sending = send_msg(ctx, chat, msg);
  AV_CO_TRY(MsgId id, co_await std::move(sending));
  co_return std::optional<MsgId>(id);
}

}  // namespace avelin
