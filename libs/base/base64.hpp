// Standard base64 (RFC 4648 section 4), the one implementation for every protocol layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace avelin::base64 {

std::string encode(std::string_view bytes);
// The same appended to `out`, without a string of its own (`bytes` must not lie in `out`).
void encode_to(std::string& out, std::string_view bytes);

enum class Padding {
  Required,  // canonical padded text only: each text has one decoding
  Optional,  // the final '=' may be left out, as some peers do
};
// Nothing for text that is not base64 (no whitespace is skipped).
std::optional<std::string> decode(std::string_view text, Padding padding = Padding::Required);

}  // namespace avelin::base64
