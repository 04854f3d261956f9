/*
 * Writes status-update records to the msgs_status_updates table and ranks app messages by the size
 * of their logs. A single record is serialized and sent through the batch insert, so both routes
 * share one transaction body. Log lines for repeated uids come only after that transaction has
 * succeeded.
 */
#include "webxdc/status_update.hpp"

#include "context/context.hpp"
#include "log/log.hpp"
#include "sql/pool/connection.hpp"

namespace avelin {

Result<std::vector<std::optional<StatusUpdateSerial>>> insert_status_update_records(
    Context& ctx, MsgId instance, std::span<const StoredStatusUpdate> records, int64_t timestamp) {
  std::vector<std::optional<StatusUpdateSerial>> out;
  // Leaves before the transaction, so an empty batch does not touch timestamp_rcvd.
  if (records.empty()) return out;
  AV_TRY(auto ids, ctx.sql.transaction([&](Connection& c) -> Result<std::vector<std::optional<int64_t>>> {
    // Does not depend on the inserts below: a batch made up only of repeated uids still moves the
    // time.
    AV_CHECK(c.execute("UPDATE msgs SET timestamp_rcvd=? WHERE id=?", {timestamp, instance}));
    std::vector<std::optional<int64_t>> ids;
    ids.reserve(records.size());
    for (const auto& r : records) {
      // On a repeated uid DO NOTHING returns no row, so id is empty and the loop goes on.
      AV_TRY(auto id, c.query_value<int64_t>(
                          "INSERT INTO msgs_status_updates (msg_id, update_item, uid) VALUES(?, ?, ?) "
                          "ON CONFLICT (uid) DO NOTHING RETURNING id",
                          {instance, r.text, r.uid}));
      // Must fail inside the lambda, so that the transaction fails with it; the cast further down
      // relies on this range.
      if (id && (*id <= 0 || *id > int64_t(kMaxStatusUpdateSerial)))
        return fail("status update serial out of range");
      ids.push_back(id);
    }
    return ids;
  }));
  out.reserve(ids.size());
  // ids holds one slot per record in the same order, so index i names the same record in both.
  for (size_t i = 0; i < ids.size(); ++i) {
    if (!ids[i]) {
      log_info(ctx, "Ignoring duplicate status update with uid=" + records[i].uid.value_or("-"));
      out.emplace_back();
    } else {
      out.emplace_back(static_cast<StatusUpdateSerial>(*ids[i]));
    }
  }
  return out;
}

Result<std::optional<StatusUpdateSerial>> insert_status_update_record(Context& ctx, MsgId instance,
                                                                      const StatusUpdateItem& item,
                                                                      int64_t timestamp) {
  const StoredStatusUpdate record{item.serialize(), item.uid};
  AV_TRY(auto serials, insert_status_update_records(ctx, instance, {&record, 1}, timestamp));
  return serials.front();
}

Result<std::vector<StatusUpdateLog>> largest_status_update_logs(const Context& ctx) {
  return ctx.sql.query_list(
      "SELECT msg_id, SUM(length(update_item)) as size, COUNT(*) as update_count "
      "FROM msgs_status_updates GROUP BY msg_id ORDER BY size DESC LIMIT 10",
      {}, [](const Row& r) -> Result<StatusUpdateLog> {
        AV_TRY(auto id, r.get<uint32_t>(0));
        AV_TRY(auto size, r.get<int64_t>(1));
        AV_TRY(auto count, r.get<int64_t>(2));
        return StatusUpdateLog{MsgId{id}, size, count};
      });
}

}  // namespace avelin
