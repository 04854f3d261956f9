/*
 * Parses arbitrary bytes as an HTTP response with a 4096-byte body limit, then reads a media type
 * from at most the first 256 bytes.
 */
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/http_head.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace avelin;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto r = net::parse_response(text, 4096)) {
    if (r->body.size() > 4096) std::abort();  // the body bound must hold
  }
  (void)net::media_type_of(text.substr(0, 256));
  return 0;
}
