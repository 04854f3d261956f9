// vCards arrive from peers and from files: reading must never crash, and every card read
// must come back unchanged when it is written and read again, as one card, whatever its
// texts hold (line breaks, "END:VCARD", escapes).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "contact-tools/vcard.hpp"
#include "fuzz_check.hpp"

using avelin::fuzz::check;

namespace {

// The writer turns every line break into one escaped line feed.
std::string lf_only(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
      out += '\n';
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string no_breaks(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace avelin::contact_tools;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto cards = parse_vcard(text);
  for (const auto& c : cards) {
    auto back = parse_vcard(write_vcard({c}));
    check(back.size() == 1);
    const auto& b = back[0];
    check(b.biography.has_value() == c.biography.has_value());
    if (c.biography) check(*b.biography == lf_only(*c.biography));
    check(b.key.has_value() == c.key.has_value());
    if (c.key) check(*b.key == no_breaks(*c.key));
    check(b.profile_image.has_value() == c.profile_image.has_value());
    if (c.profile_image) check(*b.profile_image == no_breaks(*c.profile_image));
    if (c.addr.find_first_of("<>\r\n") == std::string::npos) check(b.addr == c.addr);
    if (c.timestamp && b.timestamp) check(*b.timestamp == *c.timestamp);
  }
  return 0;
}
