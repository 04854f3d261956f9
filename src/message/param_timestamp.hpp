// Guarded timestamps in the parameter maps of chats and contacts: changes that arrive out of
// order (a group name, a member list, a timer, an avatar) are applied only when they are not
// older than the last one applied, whose time the map keeps under a key of its own.
#pragma once

#include <cstdint>

#include "base/error.hpp"
#include "ids/ids.hpp"
#include "message/param.hpp"

namespace avelin {

class Context;

// Stores `timestamp` under `key` unless the stored one (none or no number: 0) is newer;
// true when the map now holds `timestamp`.
bool update_param_timestamp(Params& params, char key, int64_t timestamp);

// The same on the `param` column of one chat or contact, read, compared and written in one
// transaction. A missing row or a malformed parameter text fails and changes nothing.
Result<bool> update_chat_param_timestamp(Context& ctx, ChatId chat_id, char key, int64_t timestamp);
Result<bool> update_contact_param_timestamp(Context& ctx, ContactId contact_id, char key,
                                            int64_t timestamp);

}  // namespace avelin
