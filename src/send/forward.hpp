// Forwarding: copies of existing messages, sent into one chat in their time order.
#pragma once

#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "message/message.hpp"

namespace avelin {

class Context;

// Each copy keeps the text (whole, also when the stored text was shortened) and the file of
// its source and is marked forwarded; the copies are announced once all were queued.
async::Task<void> forward_msgs(Context& ctx, std::vector<MsgId> msg_ids, ChatId chat_id);
// The same from the messages of one account into a chat of another; files are copied into
// the destination's blob folder. With one context for both it is forward_msgs.
async::Task<void> forward_msgs_2ctx(Context& ctx_src, std::vector<MsgId> msg_ids, Context& ctx_dst,
                                    ChatId chat_id);

}  // namespace avelin
