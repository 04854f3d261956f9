// Chat membership: current and past members, adding and removing, member-list sync.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "chat/chat.hpp"

namespace avelin {

// Current members, the user last, the others most recently seen first.
Result<std::vector<ContactId>> get_chat_contacts(const Context& ctx, ChatId chat_id);
// Members removed within the last 60 days, most recently removed first.
Result<std::vector<ContactId>> get_past_chat_contacts(const Context& ctx, ChatId chat_id);
Result<bool> is_contact_in_chat(const Context& ctx, ChatId chat_id, ContactId contact_id);
Result<int64_t> chat_created_timestamp_query(const Context& ctx, ChatId chat_id);
// Replaces every row of the chat, past members included, in one transaction.
Result<void> replace_chat_members(Context& ctx, ChatId chat_id, const std::set<ContactId>& ids);
// Adds or re-adds members; all or nothing.
Result<void> add_to_chat_contacts_table(Context& ctx, int64_t timestamp, ChatId chat_id,
                                        const std::vector<ContactId>& ids);
Result<void> remove_member_row(Context& ctx, ChatId chat_id, ContactId contact_id);
// The newest message time of the chat, none without messages.
Result<std::optional<int64_t>> chat_timestamp_query(const Context& ctx, ChatId chat_id);

async::Task<void> remove_contact_from_chat(Context& ctx, ChatId chat_id, ContactId contact_id);
// True when the contact was added or the addition announced.
async::Task<bool> add_contact_to_chat_ex(Context& ctx, bool sync, ChatId chat_id,
                                         ContactId contact_id, bool from_handshake);
// The same, telling apart the cases in which nothing was added.
enum class AddMemberOutcome : uint8_t { Added, AlreadyMember, SelfNotInGroup, OwnAddress };
async::Task<AddMemberOutcome> add_contact_to_chat_outcome(Context& ctx, bool sync, ChatId chat_id,
                                                          ContactId contact_id, bool from_handshake);
// Sends the whole member list to the user's other devices.
Result<void> queue_member_list_sync(Context& ctx, const Chat& chat);

}  // namespace avelin
