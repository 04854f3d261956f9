// Base64 (standard alphabet) as the web interface sends it: the trailing "=" may be complete,
// shortened or missing. Anything else stays refused: white space, "=" where no padding may
// stand, a length no Base64 text has, and a last symbol whose unused bits are not zero.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace avelin::shell {

Result<std::string> decode_lenient_base64(std::string_view text);

}  // namespace avelin::shell
