// What a received message changes in earlier rows while it is stored.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "receive/pipeline.hpp"

namespace avelin {

// The emoji of a reaction text: signatures cut, long tokens dropped, sorted, unique.
std::string normalize_reaction(std::string_view text);
Result<void> apply_received_reaction(Context& ctx, const ParsedPart& part,
                                     std::string_view in_reply_to, ChatId chat_id,
                                     ContactId from_id, int64_t sort_timestamp, bool incoming,
                                     bool seen);

// The timer a message states (the chat's own for a partial download). `chat_timer` is the
// chat's as loaded with it, when it could be; else it is read.
Result<EphemeralTimer> message_timer(const Context& ctx, const ParsedMessage& m, ChatId chat_id,
                                     const std::optional<EphemeralTimer>& chat_timer,
                                     bool partial);
// The chat follows the sender's timer unless the change is late, crossed or not a member's.
// False when the timer is the chat's already, and the chat is left as it was. `chat_timer`
// as above: storing the message changes the timer only here.
Result<bool> apply_chat_timer(Context& ctx, const ParsedMessage& m, ChatId chat_id,
                              const std::optional<EphemeralTimer>& chat_timer, ContactId from_id,
                              const EphemeralTimer& timer, MessengerKind kind,
                              int64_t sort_timestamp);
int64_t ephemeral_timestamp_for(const EphemeralTimer& timer, MessageState state, int64_t rcvd);

}  // namespace avelin
