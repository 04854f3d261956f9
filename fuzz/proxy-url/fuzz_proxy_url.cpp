/*
 * Parses the input as a proxy URL and, independently, as a Shadowsocks URL, and aborts when an
 * accepted one does not come back equal after being written and parsed again.
 */
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/proxy_config.hpp"
#include "proxy/shadowsocks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace avelin;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto c = net::ProxyConfig::from_url(text)) {
    // What a QR code gave must survive being stored as written.
    auto again = net::ProxyConfig::from_url(c->to_url());
    // Compared by written form, not field by field.
    if (!again || again->to_url() != c->to_url()) std::abort();
  }
  if (auto s = proxy::parse_shadowsocks_url(text)) {
    auto again = proxy::parse_shadowsocks_url(proxy::shadowsocks_url(*s));
    if (!again || !(*again == *s)) std::abort();
  }
  return 0;
}
