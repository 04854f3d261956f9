// The footer split the HTML view of a message needs until the plain-text simplification
// offers it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace avelin {

// The lines before a signature separator and the lines after it (none without one). "-- "
// (or "--  ") starts the footer at once; a bare "--" only when it is the first line or
// follows an empty line and is followed by a non-empty line, the last such one counting.
std::pair<std::vector<std::string_view>, std::optional<std::vector<std::string_view>>>
split_off_footer(const std::vector<std::string_view>& lines);

}  // namespace avelin
