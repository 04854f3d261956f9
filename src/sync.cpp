#include "sync.hpp"

#include <boost/json.hpp>

#include "context.hpp"

namespace avelin {

Result<void> insert_config_sync_item(const Context& ctx, Config key, std::string_view val) {
  AV_TRY(bool allowed, ctx.may_send_sync_items());
  if (!allowed) return ok();
  boost::json::object cfg;
  cfg["key"] = config_key_serialized_name(key);
  cfg["val"] = val;
  boost::json::object data;
  data["Config"] = std::move(cfg);
  boost::json::object item;
  item["timestamp"] = unix_time_now();
  item["data"] = std::move(data);
  AV_CHECK(ctx.sql.execute("INSERT INTO multi_device_sync (item) VALUES(?)",
                           {boost::json::serialize(item)}));
  return ok();
}

}  // namespace avelin
