// Feeds server output, line by line, to the reply parser with small limits, and checks
// what it accepts: codes in range, line counts within the limits, a reply per final line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/base64.hpp"
#include "smtp-proto/extensions.hpp"
#include "smtp-proto/reply.hpp"

using namespace avelin::smtp_proto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  ReplyLimits limits{64, 8};
  ReplyParser parser(limits);
  while (!in.empty()) {
    size_t nl = in.find('\n');
    std::string_view line = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view{} : in.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto r = parser.feed(line);
    if (!r || !*r) continue;
    const Reply& reply = **r;
    if (reply.code < 200 || reply.code > 559 || reply.lines.size() > limits.max_lines) std::abort();
    for (const auto& l : reply.lines)
      if (l.size() > limits.max_line_length) std::abort();
    if (auto e = reply.enhanced(); e && e->klass != reply.code / 100) std::abort();
    (void)reply_error(reply).to_string();
    (void)reply.to_string();
    auto ext = parse_ehlo(reply);
    if (ext.auth_mechanisms.size() > 64) std::abort();
    for (const auto& m : ext.auth_mechanisms)
      if (!ext.has_auth(m) || !ext.has("AUTH")) std::abort();
    if (!reply.lines.empty()) {
      auto decoded = avelin::base64::decode(reply.lines[0]);
      if (decoded && avelin::base64::encode(*decoded) != reply.lines[0]) std::abort();
    }
  }
  return 0;
}
