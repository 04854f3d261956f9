// Applying one status update of an app instance: the stored record, the document name and
// summary, the app's info message in the chat, and the events.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "ids/ids.hpp"

namespace avelin {

class Context;
class Message;
struct StatusUpdateItem;

// None when the record's uid was stored before (then nothing else happens).
async::Task<std::optional<StatusUpdateSerial>> apply_status_update(
    Context& ctx, const Message& instance, const StatusUpdateItem& item, int64_t timestamp,
    bool can_info_msg, ContactId from_id);

// Whether applying the record does no more than store it and announce it: no document name,
// summary, info message or notification to handle. Such records may be stored together.
bool status_update_only_stored(const StatusUpdateItem& item, bool can_info_msg, ContactId from_id);

// The chat's newest visible message, when it is an info message of this app from this
// sender: the one a new info text replaces.
Result<std::optional<MsgId>> find_replaceable_info_msg(const Context& ctx, const Message& instance,
                                                       ContactId from_id);
Result<void> update_info_msg_text(Context& ctx, ChatId chat_id, MsgId msg_id,
                                  std::string_view text, int64_t timestamp);

// What is shown of a peer's text: without bidirectional controls, cut to `max_chars`.
std::string webxdc_shown_text(std::string_view text, size_t max_chars);

}  // namespace avelin
