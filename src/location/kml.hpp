// Location points and the small KML subset that carries them: one Document with the
// sender's address and Placemarks with one time stamp and one point each.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace avelin {

// One point: of a location stream, or the position of one message (`independent`). A point
// read from KML fills the first four fields only.
struct Location {
  double latitude = 0;
  double longitude = 0;
  double accuracy = 0;
  int64_t timestamp = 0;
  uint32_t location_id = 0;
  uint32_t contact_id = 0;
  uint32_t msg_id = 0;
  uint32_t chat_id = 0;
  // The message's text when it is one non-space character.
  std::optional<std::string> marker;
  uint32_t independent = 0;
  friend bool operator==(const Location&, const Location&) = default;
};

// Finite, on the globe, and a finite accuracy of at least 0: the only points stored or read.
bool location_is_plausible(double latitude, double longitude, double accuracy);

struct Kml {
  std::optional<std::string> addr;
  std::vector<Location> locations;
  // parse_kml at the current time.
  static Result<Kml> parse(std::span<const uint8_t> data);
};

inline constexpr size_t kMaxKmlBytes = 1024 * 1024;

// Reads a KML document; `now` caps time stamps. Placemarks with a coordinate out of range
// or not finite, or a negative accuracy, are skipped. Fails with "kml-file is too large"
// beyond 1 MiB and with "location parsing error at position <n>" on ill-formed XML.
Result<Kml> parse_kml(std::span<const uint8_t> data, int64_t now);

// "%Y-%m-%dT%H:%M:%SZ" in UTC; the year is written as it falls for times beyond 9999.
std::string format_location_timestamp(int64_t t);
// Shortest decimal form that reads back as the same number, never with an exponent.
std::string kml_number(double v);
// The "message.kml" document of one position at time `t`.
std::string get_message_kml(int64_t t, double latitude, double longitude);
// The "location.kml" document's text around `placemarks`; `addr` is escaped for the attribute.
std::string location_kml_document(std::string_view addr, std::string_view placemarks);
std::string location_kml_placemark(int64_t t, double latitude, double longitude,
                                   double accuracy);

}  // namespace avelin
