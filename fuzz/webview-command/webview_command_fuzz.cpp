// The command messages that pages send, on arbitrary bytes: a decoded message has a short
// printable name and object arguments, and writing it out again decodes to the same
// message. The same bytes as a channel handle and as a Range header keep their invariants.
#include <boost/json/serialize.hpp>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "webview/protocol.hpp"

namespace {
// Equal up to the last bit of a double: Boost.JSON 1.81 reads some decimal numbers to a
// neighbour of the nearest double (it has no exact mode), so a number may move by an ulp
// when written out and read again.
bool same(const boost::json::value& a, const boost::json::value& b) {
  if (a.is_double() || b.is_double()) {
    if (!a.is_number() || !b.is_number()) return false;
    double x = a.to_number<double>(), y = b.to_number<double>();
    return x == y || std::fabs(x - y) <= 1e-15 * std::max(std::fabs(x), std::fabs(y));
  }
  if (a.kind() != b.kind()) return false;
  if (a.is_object()) {
    const auto &oa = a.get_object(), &ob = b.get_object();
    if (oa.size() != ob.size()) return false;
    for (const auto& kv : oa) {
      const auto* other = ob.if_contains(kv.key());
      if (!other || !same(kv.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    const auto &xa = a.get_array(), &xb = b.get_array();
    if (xa.size() != xb.size()) return false;
    for (size_t i = 0; i < xa.size(); ++i)
      if (!same(xa[i], xb[i])) return false;
    return true;
  }
  return a == b;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace avelin::webview;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto m = decode_command_message(in)) {
    if (m->cmd.empty() || m->cmd.size() > kMaxCommandName || !m->args.is_object()) std::abort();
    for (unsigned char c : m->cmd)
      if (c < 0x21 || c > 0x7e) std::abort();
    boost::json::object again{{"cmd", m->cmd}, {"key", m->key}, {"args", m->args}};
    auto m2 = decode_command_message(boost::json::serialize(again));
    if (!m2 || m2->cmd != m->cmd || m2->key != m->key || !same(m2->args, m->args)) std::abort();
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
