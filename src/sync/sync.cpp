#include "sync/sync.hpp"

#include <boost/json.hpp>

#include "async/task.hpp"
#include "chat/chat.hpp"
#include "chat/chat_sync.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "scheduler/scheduler.hpp"
#include "send/send_msg.hpp"
#include "stock_str/stock_str.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

Result<void> store_item(const Context& ctx, boost::json::object data) {
  boost::json::object item;
  item["timestamp"] = unix_time_now();
  item["data"] = std::move(data);
  AV_CHECK(ctx.sql.execute("INSERT INTO multi_device_sync (item) VALUES(?);",
                           {boost::json::serialize(item)}));
  return ok();
}

}  // namespace

Result<void> insert_config_sync_item(const Context& ctx, Config key, std::string_view val) {
  AV_TRY(bool allowed, ctx.may_send_sync_items());
  if (!allowed) return ok();
  boost::json::object cfg;
  cfg["key"] = config_key_serialized_name(key);
  cfg["val"] = val;
  boost::json::object data;
  data["Config"] = std::move(cfg);
  return store_item(ctx, std::move(data));
}

Result<void> insert_sync_item_json(const Context& ctx, boost::json::object data) {
  AV_TRY(bool allowed, ctx.may_send_sync_items());
  if (!allowed) return ok();
  return store_item(ctx, std::move(data));
}

Result<void> sync_qr_code_tokens(const Context&, std::string_view) {
  return ok();
}

Result<void> execute_sync_items(Context& ctx, ContactId from_id, std::string_view items_json) {
  if (from_id != kSelfContactId) return fail("Sync items not sent by the user's own device");
  boost::system::error_code ec;
  auto doc = boost::json::parse(items_json, ec);
  if (ec || !doc.is_object()) return fail("Sync items are not a JSON object");
  auto* items = doc.get_object().if_contains("items");
  if (!items || !items->is_array()) return fail("Sync items without items");
  for (const auto& item : items->get_array()) {
    if (!item.is_object()) continue;
    auto* data = item.get_object().if_contains("data");
    if (!data || !data->is_object()) continue;
    if (auto* cfg = data->get_object().if_contains("Config"); cfg && cfg->is_object()) {
      // Applied as the value alone, never with the I/O pause of a user's change: this runs
      // inside a loop task, which the pause would stop while it holds the guard.
      auto* key = cfg->get_object().if_contains("key");
      auto* val = cfg->get_object().if_contains("val");
      if (!key || !key->is_string() || !val || !val->is_string()) continue;
      auto k = config_key_from_serialized_name(std::string_view(key->get_string()));
      if (!k) continue;
      std::optional<std::string> before;
      if (*k == Config::MvboxMove) before = ctx.get_config(*k).value_or(std::nullopt);
      if (!log_err(ctx, ctx.apply_synced_config(*k, std::string_view(val->get_string())))) continue;
      // Whether the move folder has a loop is decided when the loops start: restart them,
      // from a task of its own, for the new setting to take effect now.
      if (*k == Config::MvboxMove && before != ctx.get_config(*k).value_or(std::nullopt))
        ctx.scheduler().restart_detached(ctx);
      continue;
    }
    auto* alter = data->get_object().if_contains("AlterChat");
    if (!alter || !alter->is_object()) continue;
    auto* id = alter->get_object().if_contains("id");
    auto* action = alter->get_object().if_contains("action");
    if (!id || !action) continue;
    auto applied = [&]() -> Result<void> {
      AV_TRY(auto sid, sync_id_from_json(*id));
      AV_TRY(auto act, sync_action_from_json(*action));
      return sync_alter_chat(ctx, SyncApplyKey(), sid, act);
    }();
    (void)log_err(ctx, std::move(applied));
  }
  return ok();
}

Result<void> insert_sync_item(const Context& ctx, const SyncData& data) {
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
