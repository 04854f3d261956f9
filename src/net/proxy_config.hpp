// An account's proxy setting: the kinds, the URL form kept in `proxy_url`, the conversion
// of the older SOCKS5-only keys, and opening a connection through the proxy.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "async/task_fwd.hpp"
#include "net/connect.hpp"
#include "proxy/proxy.hpp"
#include "proxy/shadowsocks.hpp"

namespace avelin {
class Context;
}

namespace avelin::net {

struct ProxyConfig {
  enum class Kind { Http, Https, Socks5, Shadowsocks };
  Kind kind = Kind::Http;
  // Http, Https, Socks5: the host as the URL parser serialised it (an IPv6 address in
  // brackets), the port, and credentials when the URL carries a non-empty password.
  std::string host;
  uint16_t port = 0;
  std::optional<proxy::Credentials> credentials;
  proxy::ShadowsocksConfig shadowsocks;

  static Result<ProxyConfig> from_url(std::string_view url);
  std::string to_url() const;
  // The account's proxy, or none when it is switched off. Converts the legacy keys first.
  static Result<std::optional<ProxyConfig>> load(Context& context);

  // A stream to target_host:target_port through the proxy, ready for the caller's protocol.
  // `io_limit` is the inactivity limit of every read and write, the proxy's handshake
  // included.
  async::Task<StreamPtr> connect(Context& context, std::string target_host, uint16_t target_port,
                                 bool load_cache, Limit io_limit = kIoTimeout) const;
};

// Converts socks5_host, socks5_port, socks5_user, socks5_password and socks5_enabled into
// proxy_url and proxy_enabled (once: only while proxy_url has no value), then deletes them.
Result<void> migrate_legacy_socks5_keys(Context& context);

// A host for resolving and connecting: without the brackets of an IPv6 address.
std::string unbracketed(std::string_view host);

}  // namespace avelin::net
