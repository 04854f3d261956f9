// The message list of a chat with day markers, media lists, fresh counts, noticing, drafts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "chat/chat.hpp"

namespace avelin {

struct DayMarker {
  int64_t timestamp = 0;  // local midnight in unix seconds
  friend bool operator==(const DayMarker&, const DayMarker&) = default;
};
using ChatEntry = std::variant<MsgId, DayMarker>;

// `tz` is an ICU time-zone id; empty means the system's zone.
Result<std::vector<ChatEntry>> get_chat_msgs(const Context& ctx, ChatId chat_id, bool only_info,
                                             bool with_day_markers, std::string_view tz = {});
// The last `count` entries of that list (all when it is shorter), read from the chat's newest
// messages only: a chat opens on its end long before its whole list could be read and sent.
Result<std::vector<ChatEntry>> get_newest_chat_msgs(const Context& ctx, ChatId chat_id,
                                                    bool only_info, bool with_day_markers,
                                                    size_t count, std::string_view tz = {});
Result<std::vector<MsgId>> get_chat_media(const Context& ctx, std::optional<ChatId> chat_id,
                                          Viewtype t1, Viewtype t2, Viewtype t3);
Result<size_t> chat_get_fresh_msg_cnt(const Context& ctx, ChatId chat_id);
// The oldest fresh or noticed message of the list `get_chat_msgs` gives that is newer than its
// newest seen message; none when there is none.
Result<std::optional<MsgId>> chat_first_unread_msg(const Context& ctx, ChatId chat_id);
Result<void> marknoticed_chat(Context& ctx, ChatId chat_id);

// None removes the draft; the message is changed in place (state, chat, id).
Result<void> chat_set_draft(Context& ctx, ChatId chat_id, Message* msg);
Result<std::optional<Message>> chat_get_draft(const Context& ctx, ChatId chat_id);
Result<std::optional<MsgId>> chat_draft_msg_id(const Context& ctx, ChatId chat_id);

}  // namespace avelin
