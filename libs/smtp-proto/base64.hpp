// Standard base64 (RFC 4648 section 4) for the AUTH exchanges.
#pragma once

#include "base/base64.hpp"

namespace avelin::smtp_proto {

inline std::string base64_encode(std::string_view bytes) { return base64::encode(bytes); }
// Nothing for text that is not canonical padded base64.
inline std::optional<std::string> base64_decode(std::string_view text) {
  return base64::decode(text);
}

}  // namespace avelin::smtp_proto
