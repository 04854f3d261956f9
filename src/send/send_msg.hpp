// Sending a message the user or the core composed: the checks, the row, the queued jobs, the
// events and the wake-up of the SMTP loop.
#pragma once

#include <cstdint>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "message/message.hpp"
#include "message/send_msg.hpp"
#include "send/msg_blob.hpp"

namespace avelin {

class Context;

// `send_msg` itself is declared where the folders below the pipeline see it
// ("message/send_msg.hpp").

// The steps of send_msg between the checks of the message and the events: the ids of the
// `smtp` rows written.
async::Task<std::vector<int64_t>> prepare_send_msg(Context& ctx, ChatId chat_id, Message& msg);

// After enough delivered messages, one device message asks for a donation; otherwise the
// next look is in 30 days.
Result<void> check_donation_reminder(Context& ctx);

}  // namespace avelin
