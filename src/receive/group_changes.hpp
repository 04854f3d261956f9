// Member-list timestamps of group messages: the later statement about a member wins.
#pragma once

#include <optional>
#include <vector>

#include "base/error.hpp"
#include "receive/pipeline.hpp"

namespace avelin {

// The times of Chat-Group-Member-Timestamps (recipients, then past members); at most a
// minute in the future. None without the header; unparsable items are dropped.
std::optional<std::vector<int64_t>> member_timestamps(const ParsedMessage& m);
// Applies the times to the chat's rows, leaving `skip` out of the recipients; true when a
// row changed. A list of the wrong length changes nothing.
Result<bool> update_member_timestamps(Context& ctx, ChatId chat_id, std::optional<ContactId> skip,
                                      const ContactIds& to_ids, const ContactIds& past_ids,
                                      const std::vector<int64_t>& timestamps);
// The name and image headers of a group or channel message.
Result<void> apply_name_and_avatar_changes(Context& ctx, const ParsedMessage& m, const Chat& chat,
                                           bool& chat_changed,
                                           std::optional<std::string>& display_text,
                                           ContactId from_id);

}  // namespace avelin
