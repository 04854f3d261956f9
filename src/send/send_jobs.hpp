// Queueing a stored outgoing message: the recipients and the rendered mail, then one `smtp`
// row per chunk of recipients, or one `imap_send` row for a multi-device sync message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "message/message.hpp"
#include "mimefactory/mimefactory.hpp"

namespace avelin {

class Context;
class Connection;

// The ids of the `smtp` rows written, in order; empty when none was (no recipient, or a sync
// message queued for the IMAP side). Marks the message failed when its mail cannot be built.
async::Task<std::vector<int64_t>> create_send_msg_jobs(Context& ctx, Message& msg);

struct SendJob {
  std::string mime;
  std::string rfc724_mid;
  // The `multi_device_sync` rows a sync message carries; none for every other message.
  std::optional<std::vector<int64_t>> sync_ids;
  MsgId msg_id{};
  std::vector<std::string> recipients;
  size_t chunk_size = 50;
  // Kept with every row and recorded when that row has been sent.
  GossipRecord gossip;
};

// Writes the job's rows on `conn`; the caller runs it inside one transaction, so that the
// SMTP loop sees all chunks of a message or none. A chunk size of 0 counts as 1.
Result<std::vector<int64_t>> insert_send_jobs(Connection& conn, const SendJob& job);

// The renderer's list of sync row ids ("1,2,3"); an error for anything that is not a list
// of row ids.
Result<std::vector<int64_t>> parse_sync_ids(std::string_view text);

}  // namespace avelin
