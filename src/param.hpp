// The parameter map of messages, chats and contacts: one-character keys with text values,
// stored one "key=value" entry per line.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace avelin {

class Params {
 public:
  static Result<Params> from_str(std::string_view text);

  std::optional<std::string> get(char key) const;
  std::optional<int32_t> get_int(char key) const;
  // The system-message command under key `S`, or 0 for none or an unknown one.
  int32_t get_cmd() const;

  Params& set(char key, std::string value);
  std::string to_string() const;

 private:
  std::map<char, std::string> entries_;
};

}  // namespace avelin
