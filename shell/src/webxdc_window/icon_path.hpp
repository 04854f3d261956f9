// The path of a webxdc-icon request: "/ACCOUNT/MESSAGE[/anything]".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace avelin::shell {

// The account and message pieces; none when either is missing.
std::optional<std::pair<std::string_view, std::string_view>> split_webxdc_icon_path(std::string_view path);
// A decimal unsigned 32-bit number, nothing else.
Result<uint32_t> parse_icon_id(std::string_view text);

}  // namespace avelin::shell
