// vCard text: read leniently (several cards per text, the forms that common address books
// write), written as vCard 4.0. Pure functions: no context, no database, no logging.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace avelin::contact_tools {

struct VcardContact {
  std::string addr;                          // as found, not normalized
  std::string display_name;                  // cleaned; empty when none
  std::optional<std::string> key;            // Base64 of the OpenPGP key packets
  std::optional<std::string> profile_image;  // Base64 of JPEG bytes
  std::optional<std::string> biography;
  Result<int64_t> timestamp = fail("No timestamp in vcard");  // revision time, unix seconds

  // The name, else the address.
  const std::string& get_display_name() const { return display_name.empty() ? addr : display_name; }
};

// The cards of the text, in order; what cannot be read is skipped.
std::vector<VcardContact> parse_vcard(std::string_view text);

// The cards as vCard 4.0 text with CR LF line ends, without a final line break.
std::string write_vcard(const std::vector<VcardContact>& contacts);

// A REV value: "20240131T235959Z", with a "+0100" or "+01:00" offset, or without one as
// local time.
Result<int64_t> parse_vcard_timestamp(std::string_view value);

}  // namespace avelin::contact_tools
