// Standard base64 (RFC 4648 section 4) for the AUTH exchanges.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace avelin::smtp_proto {

std::string base64_encode(std::string_view bytes);
// Nothing for text that is not canonical padded base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace avelin::smtp_proto
