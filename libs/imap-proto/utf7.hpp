// Modified UTF-7 of IMAP mailbox names (RFC 3501 section 5.1.3).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace avelin::imap_proto {

// UTF-8 to modified UTF-7; fails on text that is not valid UTF-8.
Result<std::string> encode_mailbox_name(std::string_view utf8);
// Modified UTF-7 to UTF-8; none when the name is not canonical modified UTF-7 (for example
// a server sending raw UTF-8), so that the caller can keep the name as sent.
std::optional<std::string> decode_mailbox_name(std::string_view utf7);

}  // namespace avelin::imap_proto
