// Status updates of webxdc apps: the record, its JSON text, the "status-update.json" file
// and storing a record under its app message.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "ids/ids.hpp"

namespace avelin {

class Context;

// The largest update an app may send, and the largest record accepted from a peer.
inline constexpr uint64_t kWebxdcSendUpdateMaxSize = 18ull * 1024 * 1024;
// The largest serial; 1 to this stands for every record of an app.
inline constexpr uint32_t kMaxStatusUpdateSerial = 4294967294u;

struct StatusUpdateItem {
  boost::json::value payload;  // null is a payload too
  std::optional<std::string> info;
  std::optional<std::string> href;
  std::optional<std::string> document;
  std::optional<std::string> summary;
  std::optional<std::string> uid;
  // Address (or "*") to notification text, in the order received.
  std::optional<std::vector<std::pair<std::string, std::string>>> notify;

  // A JSON object (or an array of the seven values in key order); unknown keys are
  // dropped, a missing "payload" or a repeated key is an error naming the field.
  static Result<StatusUpdateItem> deserialize(std::string_view json);
  static Result<StatusUpdateItem> from_value(const boost::json::value& v);
  // Compact JSON, keys in the order of the fields, absent ones left out.
  std::string serialize() const;
  // The same into an open object text ("{...": without the closing brace).
  void serialize_open(std::string& out) const;
};

// When `stored` is exactly the text `serialize` writes for a record, appends that record
// without its uid, left open as `serialize_open` leaves it, and says so; otherwise appends
// nothing. A reader hands out stored records this way without building them anew.
bool append_stored_open_without_uid(std::string& out, std::string_view stored);

// The records of a "status-update.json" text; one bad record makes the whole file bad.
Result<std::vector<StatusUpdateItem>> parse_status_updates(std::string_view json);

// Stores the record for the app message in one transaction with the message's
// `timestamp_rcvd`; none (and an info line) when its uid is stored already.
Result<std::optional<StatusUpdateSerial>> insert_status_update_record(Context& ctx, MsgId instance,
                                                                      const StatusUpdateItem& item,
                                                                      int64_t timestamp);

// A record as stored: its text as `serialize` writes it, and its uid.
struct StoredStatusUpdate {
  std::string text;
  std::optional<std::string> uid;
};
// The same for several records in one transaction, in order: a serial for each, none for a
// repeated uid. Nothing is stored when it fails.
Result<std::vector<std::optional<StatusUpdateSerial>>> insert_status_update_records(
    Context& ctx, MsgId instance, std::span<const StoredStatusUpdate> records, int64_t timestamp);

// The size of one app's status-update log, for the storage report.
struct StatusUpdateLog {
  MsgId msg_id{};
  int64_t bytes = 0;
  int64_t updates = 0;
  bool operator==(const StatusUpdateLog&) const = default;
};
// The ten apps with the largest logs, largest first.
Result<std::vector<StatusUpdateLog>> largest_status_update_logs(const Context& ctx);

}  // namespace avelin
