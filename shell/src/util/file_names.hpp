// File names that come from pages or URLs, read as relative Windows or Unix paths and cut
// down to their last component, and the quoted form of paths in log lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace avelin::shell {

// The final normal component of `name` read as a relative Windows or Unix path ("/" and "\"
// both separate, "." vanishes, a drive prefix is dropped); none for "", ".", "C:", a root or
// a name whose last component is ".." or holds a NUL.
std::optional<std::string> final_file_name(std::string_view name);
// Whether `name` has a ".." component (with "/" or "\" as separators).
bool has_parent_component(std::string_view name);

// The quoted form of a path in log lines.
std::string quoted_path(std::string_view text);

}  // namespace avelin::shell
