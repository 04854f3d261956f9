// Status updates that arrive in a "status-update.json" file of a received mail.
#pragma once

#include <cstdint>
#include <string_view>

#include "async/task_fwd.hpp"
#include "ids/ids.hpp"

namespace avelin {

class Context;
class Message;

// Applies the file's records to the app in order, after checking that the sender may write
// to the app's chat: a member, anybody in a mailing list, or the user's own device (mail
// signed with an own key; mail that merely claims the own address is checked like any).
// A record larger than an app may send is skipped with a warning.
async::Task<void> receive_status_update(Context& ctx, ContactId from_id, bool from_own_device,
                                        const Message& instance, int64_t timestamp,
                                        bool can_info_msg, std::string_view json);

}  // namespace avelin
