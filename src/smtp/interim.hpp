// Interim stand-ins for services of other areas that SMTP sending needs before those areas
// provide them: the blocked state of a read receipt's contact, the rendering of status
// updates and info messages with given times. Each goes once its own area has it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "events/events.hpp"
#include "message/param.hpp"
#include "smtp-proto/stream.hpp"
#include "smtp/smtp.hpp"

namespace avelin {

namespace interim {

Result<bool> contact_is_blocked(const Context& ctx, ContactId contact);

// The stored update items of the app message from `first` to `last` as {"updates":[...]}
// (none when there are none), taking items while the text stays below `limit` (the first
// always), and the serial of the first item not taken.
Result<std::pair<std::optional<std::string>, uint32_t>> render_status_update_range(
    const Context& ctx, MsgId msg_id, uint32_t first, uint32_t last, std::optional<size_t> limit);

// An info message in the chat with the given times.
Result<MsgId> add_info_msg(Context& ctx, ChatId chat, const std::string& text, SystemMessage cmd,
                           int64_t sort_timestamp, int64_t timestamp);

}  // namespace interim
}  // namespace avelin
