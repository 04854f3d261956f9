#include "sync/sync.hpp"

#include <boost/json.hpp>

#include "async/task.hpp"
#include "chat/chat.hpp"
#include "chat/chat_sync.hpp"
#include "configure/transports.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "mimeparser/mime_parser.hpp"
#include "scheduler/scheduler.hpp"
#include "send/send_msg.hpp"
#include "stock_str/stock_str.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

Result<void> store_item(Context& ctx, boost::json::object data) {
  boost::json::object item;
  item["timestamp"] = unix_time_now();
  item["data"] = std::move(data);
  AV_CHECK(ctx.sql.execute("INSERT INTO multi_device_sync (item) VALUES(?);",
                           {boost::json::serialize(item)}));
  return ok();
}

}  // namespace

Result<void> insert_config_sync_item(Context& ctx, Config key, std::string_view val) {
  AV_TRY(bool allowed, ctx.may_send_sync_items());
  if (!allowed) return ok();
  boost::json::object cfg;
  cfg["key"] = config_key_serialized_name(key);
  cfg["val"] = val;
  boost::json::object data;
  data["Config"] = std::move(cfg);
  return store_item(ctx, std::move(data));
}

Result<void> insert_sync_item_json(Context& ctx, boost::json::object data) {
  AV_TRY(bool allowed, ctx.may_send_sync_items());
  if (!allowed) return ok();
  return store_item(ctx, std::move(data));
}

Result<void> sync_qr_code_tokens(const Context&, std::string_view) {
  return ok();
}

namespace {

Result<void> apply_config_item(Context& ctx, const boost::json::value& cfg) {
  // Applied as the value alone, never with the I/O pause of a user's change: this runs
  // inside a loop task, which the pause would stop while it holds the guard.
  const auto* o = cfg.if_object();
  const auto* key = o ? o->if_contains("key") : nullptr;
  const auto* val = o ? o->if_contains("val") : nullptr;
  if (!key || !key->is_string() || !val || !val->is_string())
    return fail("Config sync item without key and value");
  auto k = config_key_from_serialized_name(std::string_view(key->get_string()));
  if (!k) return ok();  // not a setting this version knows
  std::optional<std::string> before;
  if (*k == Config::MvboxMove) before = ctx.get_config(*k).value_or(std::nullopt);
  AV_CHECK(ctx.apply_synced_config(*k, std::string_view(val->get_string())));
  // Whether the move folder has a loop is decided when the loops start: restart them,
  // from a task of its own, for the new setting to take effect now.
  if (*k == Config::MvboxMove && before != ctx.get_config(*k).value_or(std::nullopt))
    ctx.scheduler().restart_detached(ctx);
  return ok();
}

async::Task<void> apply_alter_chat_item(Context& ctx, SyncApplyKey key,
                                        const boost::json::value& alter) {
  const auto* o = alter.if_object();
  const auto* id = o ? o->if_contains("id") : nullptr;
  const auto* action = o ? o->if_contains("action") : nullptr;
  if (!id || !action) co_return fail("AlterChat sync item without id and action");
  AV_CO_TRY(auto sid, sync_id_from_json(*id));
  AV_CO_TRY(auto act, sync_action_from_json(*action));
  co_return co_await sync_alter_chat(ctx, key, sid, act);
}

}  // namespace

async::Awaitable<void> execute_sync_items(Context& ctx, const SyncItems& items,
                                          int64_t /*reference_time*/) {
  log_info(ctx, "executing " + std::to_string(items.items.size()) + " sync item(s)");
  for (const auto& item : items.items) {
    const auto* obj = item.if_object();
    const auto* data = obj ? obj->if_contains("data") : nullptr;
    const auto* variant = data ? data->if_object() : nullptr;
    Result<void> applied = ok();
    if (const auto* cfg = variant ? variant->if_contains("Config") : nullptr) {
      applied = apply_config_item(ctx, *cfg);
    } else if (const auto* alter = variant ? variant->if_contains("AlterChat") : nullptr) {
      applied = co_await apply_alter_chat_item(ctx, SyncApplyKey(), *alter);
    } else if (const auto* t = variant ? variant->if_contains("Transports") : nullptr) {
      applied = apply_transports_sync_item(ctx, boost::json::serialize(*t));
    } else {
      log_warn(ctx, "Ignored unknown sync item: " + boost::json::serialize(item) + ".");
      continue;
    }
    (void)log_err(ctx, std::move(applied));
  }
}

Result<void> insert_sync_item(Context& ctx, const SyncData& data) {
  AV_TRY(bool allowed, ctx.may_send_sync_items());
  if (!allowed) return ok();
  const auto& del = std::get<SyncDeleteMessages>(data);
  boost::json::array msgs;
  for (const auto& m : del.msgs)
    msgs.emplace_back(m);
  boost::json::object inner;
  inner["msgs"] = std::move(msgs);
  boost::json::object d;
  d["DeleteMessages"] = std::move(inner);
  return store_item(ctx, std::move(d));
}

async::Task<std::optional<MsgId>> flush_sync_items(Context& ctx) {
  struct Queued {
    int64_t id;
    std::string item;
  };
  AV_CO_TRY(auto rows, ctx.sql.query_list("SELECT id, item FROM multi_device_sync ORDER BY id;", {},
                                          [](const Row& r) -> Result<Queued> {
                                            AV_TRY(int64_t id, r.get<int64_t>(0));
                                            AV_TRY(std::string item, r.get<std::string>(1));
                                            return Queued{id, std::move(item)};
                                          }));
  if (rows.empty()) co_return std::optional<MsgId>();
  std::string items, ids;
  for (const auto& q : rows) {
    if (!ids.empty()) {
      items += ",\n";
      ids += ',';
    }
    items += q.item;
    ids += std::to_string(q.id);
  }
  const std::string body = "{\"items\":[\n" + items + "\n]}";
  AV_CO_TRY(ChatId chat, create_chat_for_contact_with_blocked(ctx, kSelfContactId, Blocked::Yes));
  Message msg = Message::new_text(stock_translated(ctx.stock_strings(), StockMessage::SyncMsgBody));
  msg.subject = stock_translated(ctx.stock_strings(), StockMessage::SyncMsgSubject);
  msg.hidden = true;
  msg.param.set_cmd(SystemMessage::MultiDeviceSync);
  msg.param.set(Param::Arg, body);
  msg.param.set(Param::Arg2, ids);
  msg.param.set_int(Param::GuaranteeE2ee, 1);
  auto sending = send_msg(ctx, chat, msg);
  AV_CO_TRY(MsgId id, co_await std::move(sending));
  co_return std::optional<MsgId>(id);
}

}  // namespace avelin
