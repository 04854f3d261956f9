// What the user does to a whole chat: blocking, accepting, archiving, muting, renaming,
// deleting, the group image, and the blocking-state and unarchiving steps beneath them.
#pragma once

#include <string_view>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "chat/chat.hpp"

namespace avelin {

// True when the row changed.
Result<bool> chat_set_blocked(Context& ctx, ChatId chat_id, Blocked blocked);
Result<void> chat_unblock_ex(Context& ctx, ChatId chat_id, bool sync);
Result<void> chat_block_ex(Context& ctx, ChatId chat_id, bool sync);
Result<void> chat_accept_ex(Context& ctx, ChatId chat_id, bool sync);
Result<void> chat_set_visibility(Context& ctx, ChatId chat_id, ChatVisibility visibility,
                                 bool sync);
// Brings an archived chat back when a message arrives, unless it is muted.
Result<void> chat_unarchive_if_not_muted(Context& ctx, ChatId chat_id, MessageState state);
Result<void> chat_set_mute_duration(Context& ctx, ChatId chat_id, MuteDuration duration,
                                    bool sync);
async::Task<void> set_chat_name(Context& ctx, ChatId chat_id, std::string_view name, bool sync);
Result<void> chat_delete(Context& ctx, ChatId chat_id, bool sync);
Result<void> rename_special_chat(Context& ctx, ContactId contact_id, std::string_view name);
// The empty path removes the image.
async::Task<void> set_chat_profile_image(Context& ctx, ChatId chat_id, std::string_view path);
Result<std::string> chat_get_encryption_info(const Context& ctx, ChatId chat_id);
// Up to five unarchived groups sharing members with the chat, best first.
Result<std::vector<std::pair<ChatId, double>>> chat_get_similar_chat_ids(const Context& ctx,
                                                                         ChatId chat_id);
// Starts the disappearing-message deadlines of the chat's messages.
Result<void> start_chat_ephemeral_timers(Context& ctx, ChatId chat_id);

}  // namespace avelin
