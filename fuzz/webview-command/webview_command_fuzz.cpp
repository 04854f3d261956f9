// The command messages that pages send, on arbitrary bytes: a decoded message has a short
// printable name and object arguments, and writing it out again decodes to the same
// message. The same bytes as a channel handle and as a Range header keep their invariants.
#include <boost/json/serialize.hpp>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "webview/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace avelin::webview;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto m = decode_command_message(in)) {
    if (m->cmd.empty() || m->cmd.size() > kMaxCommandName || !m->args.is_object()) std::abort();
    for (unsigned char c : m->cmd)
      if (c < 0x21 || c > 0x7e) std::abort();
    boost::json::object again{{"cmd", m->cmd}, {"key", m->key}, {"args", m->args}};
    auto m2 = decode_command_message(boost::json::serialize(again));
    if (!m2 || m2->cmd != m->cmd || m2->key != m->key || m2->args != m->args) std::abort();
  }
  if (auto h = parse_channel_handle(in)) {
    auto h2 = parse_channel_handle(format_channel_handle(*h));
    if (!h2 || h2->nonce != h->nonce || h2->id != h->id) std::abort();
  }
  uint64_t body = size ? uint64_t(data[0]) * 977 : 0;
  auto r = parse_range(in, body);
  if (r.kind == ByteRange::Partial && (r.first > r.last || r.last >= body)) std::abort();
  return 0;
}
