#include "sync/sync.hpp"

#include <boost/json.hpp>

#include "context/context.hpp"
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

}  // namespace avelin
