// Invitation links: the text a user shows as a QR code or sends, so that another user can
// verify the user's contact or join a group or channel the user administers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "async/task_fwd.hpp"
#include "ids/ids.hpp"

namespace avelin {

class Context;

// The contact invitation without a chat, else the invitation of the group or outgoing
// channel. Every call stores a fresh authentication code.
async::Task<std::string> get_securejoin_qr(Context& ctx, std::optional<ChatId> chat_id);

// Every byte except A-Z, a-z, 0-9, "." and "_" as "%XX"; with `plus_rule` a space is "+".
std::string encode_link_text(std::string_view text, bool plus_rule);
// At most n characters; a longer text is cut to n - 1 and "_" marks the cut.
std::string truncate_name(std::string_view text, size_t n);

}  // namespace avelin
