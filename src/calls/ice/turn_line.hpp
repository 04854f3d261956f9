// The TURN server a mail server announces in its metadata: "host:port:timestamp:password".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace avelin {

struct TurnLine {
  std::string host;      // cannot hold ":", so no IPv6 literal
  uint16_t port = 0;
  std::string username;  // the timestamp as it stood in the line
  int64_t expires = 0;   // unix time at which the credential expires
  std::string password;  // all after the third ":", further ":" included
};

// Fails with "Missing hostname", "Missing port", "Failed to parse the port", "Missing
// timestamp" or "Failed to parse the timestamp".
Result<TurnLine> parse_turn_line(std::string_view line);

}  // namespace avelin
