// What a stored channel message changes in its channel: members, name and image, and the
// channel's shared secret on the subscriber's side.
#pragma once

#include "base/error.hpp"
#include "receive/pipeline.hpp"

namespace avelin {

// A channel the user owns (type 160): the user's own copies and messages of subscribers.
Result<GroupChangeOutcome> apply_changes_to_out_broadcast(Context& ctx, const ParsedMessage& m,
                                                          const Chat& chat, ContactId from_id);
// A subscribed channel (type 165).
Result<GroupChangeOutcome> apply_changes_to_in_broadcast(Context& ctx, const ParsedMessage& m,
                                                         const Chat& chat, ContactId from_id);

}  // namespace avelin
