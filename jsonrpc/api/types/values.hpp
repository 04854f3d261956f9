// Small value conversions that every API record uses.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace avelin::api {

// A row id (or any u32) as a JSON number.
inline boost::json::value id_json(uint32_t v) { return boost::json::value(static_cast<uint64_t>(v)); }
// The text of a path, or none when it is not valid UTF-8.
std::optional<std::string> path_text(const std::filesystem::path& p);
boost::json::value opt_string(const std::optional<std::string>& s);

}  // namespace avelin::api
