// Punycode labels and host names on arbitrary bytes, and code points on arbitrary words.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz_check.hpp"
#include "html_window/punycode.hpp"

using avelin::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace avelin::shell;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto decoded = punycode_decode(text)) {
    for (char32_t c : *decoded) check(c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF));
    auto encoded = punycode_encode(*decoded);
    check(encoded.has_value());
    check(punycode_decode(*encoded) == decoded);
  }
  (void)host_to_unicode(text);
  (void)host_to_ascii(text);
  // The same bytes as code points: what encodes decodes to them.
  std::u32string points(size / 4, U'\0');
  // an empty input may come as a null pointer, which memcpy may not be given even for nothing
  if (!points.empty()) std::memcpy(points.data(), data, points.size() * 4);
  for (auto& c : points) c %= 0x110000;
  if (auto encoded = punycode_encode(points)) {
    for (char c : *encoded) check(static_cast<unsigned char>(c) < 0x80);
    check(punycode_decode(*encoded) == points || !punycode_decode(*encoded));
  }
  return 0;
}
