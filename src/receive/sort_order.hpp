// Where a received message sorts among the messages of its sender.
#pragma once

#include <cstdint>

#include "base/error.hpp"
#include "ids/ids.hpp"

namespace avelin {

class Context;

// The sort time of an incoming message that `from_id` sent at `sent` and that would sort
// at `sort`, placed among the sender's messages of the chat in the order they were sent: a
// server may hand a burst over in any order, and Dates ahead of the receiver's clock are
// all capped to the present, which no longer tells them apart. The message goes after the
// sender's earlier messages and before the later ones the user has not seen yet (which
// move one second on when there is no room between); it never passes a message the user
// has seen or noticed or an own message, and it is never placed beyond the sender's own
// messages, so a Date in the future still never sorts it below later mail.
Result<int64_t> sort_before_later_sent(Context& ctx, ChatId chat_id, ContactId from_id,
                                       int64_t sent, bool incoming, int64_t sort);

// The sort time of a received message sent at `sent`: the chat's (`calc_sort_timestamp`
// for a received message), then placed among the sender's messages as above, in one
// statement where both apply.
Result<int64_t> received_sort_timestamp(Context& ctx, ChatId chat_id, ContactId from_id,
                                        int64_t sent, bool incoming);

}  // namespace avelin
