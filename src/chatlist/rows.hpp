// Row readers and parameter readers shared by several subsystems' queries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "message/param.hpp"
#include "sql/pool/connection.hpp"

namespace avelin {

// The integer parameter `2` as an id; none when missing, unparsable or 0.
std::optional<uint32_t> params_key2_nonzero(const Params& params);
// The text parameter `E`.
std::optional<std::string> params_get_key_e(const Params& params);

// A chat id and the id of its last visible message (none when the joined message is NULL).
Result<std::pair<ChatId, std::optional<MsgId>>> read_chatlist_entry_row(const Row& row);
// Columns: chat id, type, param, last message id. None for a mailing list (type 140) without
// a non-empty `p` parameter: nothing can be written to it.
Result<std::optional<std::pair<ChatId, std::optional<MsgId>>>> read_writable_chatlist_entry_row(
    const Row& row);

}  // namespace avelin
