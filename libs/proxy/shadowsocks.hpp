// Shadowsocks clients: the SIP002 URL form of a server's configuration, and the client
// stream of the AEAD protocol, with its 2022 edition (SIP022) for the "2022-blake3-"
// methods. A plugin named in a URL is kept as text and never run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "proxy/proxy.hpp"

namespace avelin::proxy {

struct ShadowsocksConfig {
  std::string host;  // name or IP address; IPv6 without brackets
  uint16_t port = 8388;
  std::string method;    // one of shadowsocks_methods()
  std::string password;  // for the 2022 methods the base64 of the key
  std::optional<std::string> plugin;          // name, as the URL gave it
  std::optional<std::string> plugin_options;  // what followed ";" after the name
  std::optional<std::string> tag;
  friend bool operator==(const ShadowsocksConfig&, const ShadowsocksConfig&) = default;
};

// The methods the client speaks. "plain" and "none" send in the clear and are used only
// when the user's URL names them.
std::span<const std::string_view> shadowsocks_methods();

// Reads "ss://userinfo@host:port[/][?plugin=...][#tag]" (user information as URL-safe
// base64 of "method:password", or percent-encoded "method:password"), and the older form
// "ss://base64(method:password@host:port)[#tag]".
Result<ShadowsocksConfig> parse_shadowsocks_url(std::string_view url);
// The SIP002 URL of a configuration; parse_shadowsocks_url reads it back unchanged.
std::string shadowsocks_url(const ShadowsocksConfig& config);

// The client stream over a connection to the server, for the target host:port (sent as a
// name, resolved by the server). Nothing is sent before the first write or read.
Result<StreamPtr> shadowsocks_stream(StreamPtr server, const ShadowsocksConfig& config,
                                     std::string target_host, uint16_t target_port);

// The 2022 session subkey: BLAKE3 derive_key("shadowsocks 2022 session subkey", key || salt).
std::vector<uint8_t> shadowsocks_2022_subkey(std::span<const uint8_t> key,
                                             std::span<const uint8_t> salt);

}  // namespace avelin::proxy
