// The small KML subset the system writes for positions: one Document with the sender's
// address and Placemarks with one time stamp and one point each.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "ids/ids.hpp"

namespace avelin {

// A location, as read from KML or stored in the `locations` table (the stored fields stay
// 0 for a location read from KML).
struct Location {
  double latitude = 0;
  double longitude = 0;
  double accuracy = 0;
  int64_t timestamp = 0;
  uint32_t location_id = 0;
  uint32_t independent = 0;  // 1: not part of a streamed track
  MsgId msg_id = 0;          // 0: no message refers to it
  ContactId contact_id = 0;
  ChatId chat_id = 0;
  std::optional<std::string> marker = std::nullopt;
  friend bool operator==(const Location&, const Location&) = default;
};

struct Kml {
  std::optional<std::string> addr;
  std::vector<Location> locations;
};

inline constexpr size_t kMaxKmlBytes = 1024 * 1024;

// Reads a KML document; `now` caps time stamps. Placemarks with a coordinate out of range
// or not finite, or a negative accuracy, are skipped. Fails with "kml-file is too large"
// beyond 1 MiB and with "location parsing error at position <n>" on ill-formed XML.
Result<Kml> parse_kml(std::span<const uint8_t> data, int64_t now);

}  // namespace avelin
