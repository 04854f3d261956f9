#include "contact/contact_sync.hpp"

#include <boost/json.hpp>

#include "context/context.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

Result<void> queue_contact_sync_item(const Context& ctx, const ContactSyncId& id,
                                     const ContactSyncAction& action) {
  AV_TRY(bool allowed, ctx.may_send_sync_items());
  if (!allowed) return ok();
  boost::json::object sync_id;
  sync_id[id.kind] = id.value;
  boost::json::value act;
  if (action.name) {
    boost::json::object o;
    o[action.kind] = *action.name;
    act = std::move(o);
  } else {
    act = boost::json::string(action.kind);
  }
  boost::json::object alter;
  alter["id"] = std::move(sync_id);
  alter["action"] = std::move(act);
  boost::json::object data;
  data["AlterChat"] = std::move(alter);
  boost::json::object item;
  item["timestamp"] = unix_time_now();
  item["data"] = std::move(data);
  AV_CHECK(ctx.sql.execute("INSERT INTO multi_device_sync (item) VALUES(?);",
                           {boost::json::serialize(item)}));
  return ok();
}

}  // namespace avelin
