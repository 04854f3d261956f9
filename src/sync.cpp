/*
 * Queues a message deletion for the user's other devices as one row of JSON text, or does nothing
 * when sync items may not be sent.
 */
#include "sync.hpp"

#include <boost/json.hpp>

#include "context.hpp"
#include "tools.hpp"

namespace avelin {

Result<void> insert_sync_item(const Context& ctx, const SyncData& data) {
  AV_TRY(bool allowed, ctx.may_send_sync_items());
  if (!allowed) return ok();
  boost::json::object item;
  item["timestamp"] = unix_time_now();
  const auto& del = std::get<SyncDeleteMessages>(data);
  boost::json::array msgs;
  for (const auto& m : del.msgs) msgs.emplace_back(m);
  boost::json::object inner;
  // For one id "a" the stored item's data is {"DeleteMessages":{"msgs":["a"]}}, next to the
  // timestamp.
  inner["msgs"] = std::move(msgs);
  boost::json::object d;
  d["DeleteMessages"] = std::move(inner);
  item["data"] = std::move(d);
  AV_CHECK(ctx.sql.execute("INSERT INTO multi_device_sync (item) VALUES(?);",
                           {boost::json::serialize(item)}));
  return ok();
}

}  // namespace avelin
