// Database statements that API methods run from their bodies: the auto-deletion estimate,
// the storage report's two listings and the user's own reaction. The other queries the
// methods need (media lists, read receipts, noticing, message lists) are the core's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "ids/ids.hpp"

namespace avelin {
class Context;
}

namespace avelin::api {

// Messages older than `seconds` that a deletion would remove: on the server (those still in
// the imap table) or on this device. Never the chat with oneself or special messages.
Result<int64_t> estimate_auto_deletion_count(const Context& ctx, bool from_server, int64_t seconds);

struct TableSize {
  std::string name;
  int64_t bytes = 0;
  bool operator==(const TableSize&) const = default;
};
struct StatusUpdateLog {
  MsgId msg_id{};
  int64_t bytes = 0;
  int64_t updates = 0;
  bool operator==(const StatusUpdateLog&) const = default;
};
// The ten largest tables, largest first.
Result<std::vector<TableSize>> largest_tables(const Context& ctx);
// The ten apps with the largest status-update logs, largest first.
Result<std::vector<StatusUpdateLog>> largest_status_update_logs(const Context& ctx);

// Stores the user's reaction to the message; the empty text removes it.
Result<void> set_own_reaction_row(Context& ctx, MsgId msg_id, std::string_view reaction);

}  // namespace avelin::api
