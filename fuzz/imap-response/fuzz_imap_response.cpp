// Feeds arbitrary server output through the framer and the response parser the way the
// client does (growing buffer, small literal limit), and checks the mailbox-name codec.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "imap-proto/parser.hpp"
#include "imap-proto/utf7.hpp"

using namespace avelin::imap_proto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Framer framer(Limits{.max_literal = 4096, .max_line_bytes = 1 << 16});
  std::string buf;
  size_t pos = 0;
  // Deliver the input in pieces of varying size, as a network would.
  size_t step = size > 0 ? (data[0] % 13) + 1 : 1;
  size_t fed = 0;
  while (fed < size) {
    size_t n = std::min(step, size - fed);
    buf.append(input.substr(fed, n));
    fed += n;
    while (true) {
      auto r = framer.frame(std::string_view(buf).substr(pos));
      if (!r) return 0;
      if (*r == 0) break;
      auto parsed = parse_response(std::string_view(buf).substr(pos, *r));
      if (parsed) (void)parsed->debug();
      pos += *r;
    }
  }
  // A decoded name must encode back to what the server sent, or the client would address
  // another folder than the one listed.
  if (auto decoded = decode_mailbox_name(input)) {
    auto encoded = encode_mailbox_name(*decoded);
    if (!encoded || *encoded != input) __builtin_trap();
  }
  return 0;
}
