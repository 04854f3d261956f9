/*
 * Converts between a proxy's URL text and a ProxyConfig. from_url picks the kind from the scheme
 * and fills in host, port and credentials, while ss URLs go whole to the Shadowsocks parser;
 * to_url goes the other way. Hosts stay in URL form inside the config so that to_url can paste
 * them back unchanged, and unbracketed gives the bare address. User names and passwords are held
 * decoded and encoded again on output.
 */
#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "base/percent.hpp"
#include "base/text.hpp"
#include "net/proxy_config.hpp"

namespace avelin::net {

namespace {

Result<std::optional<proxy::Credentials>> credentials_of(const boost::urls::url_view& u,
                                                         const char* user_msg,
                                                         const char* password_msg) {
  if (!u.has_password() || u.encoded_password().empty()) return std::optional<proxy::Credentials>{};
  std::string user = percent::decode(std::string_view(u.encoded_user()));
  std::string password = percent::decode(std::string_view(u.encoded_password()));
  if (!text::is_valid_utf8(user)) return fail(user_msg);
  if (!text::is_valid_utf8(password)) return fail(password_msg);
  return std::optional<proxy::Credentials>(proxy::Credentials{std::move(user), std::move(password)});
}

// The host as written into the URL: bracketed IPv6, lower-cased names for http and https.
std::string host_of(const boost::urls::url_view& u, bool special) {
  switch (u.host_type()) {
    case boost::urls::host_type::ipv6:
      // encoded_host_address leaves the brackets out, so they are put back; without them to_url
      // would run the address into the port.
      return "[" + std::string(u.encoded_host_address()) + "]";
    case boost::urls::host_type::ipv4:
      return std::string(u.encoded_host());
    default: {
      std::string h(u.encoded_host());
      return special ? text::ascii_lower(h) : h;
    }
  }
}

}  // namespace

std::string unbracketed(std::string_view host) {
  // Both brackets are required: "[::1]" gives "::1", while "::1", a name or a lone "[" comes back
  // as it is.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return std::string(host.substr(1, host.size() - 2));
  return std::string(host);
}

Result<ProxyConfig> ProxyConfig::from_url(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return fail(Error(parsed.error().message()).context("Cannot parse proxy URL"));
  const boost::urls::url_view& u = *parsed;
  std::string scheme = text::ascii_lower(std::string_view(u.scheme()));
  ProxyConfig c;
  if (scheme == "http" || scheme == "https") {
    c.kind = scheme == "http" ? Kind::Http : Kind::Https;
    if (!u.has_authority() || u.encoded_host().empty()) return fail("HTTP proxy URL has no host");
    c.host = host_of(u, true);
    c.port = u.has_port() ? u.port_number() : (scheme == "http" ? 80 : 443);
    AV_TRY(c.credentials, credentials_of(u, "HTTP(S) proxy username is not a valid UTF-8",
                                         "HTTP(S) proxy password is not a valid UTF-8"));
  } else if (scheme == "socks5") {
    c.kind = Kind::Socks5;
    if (!u.has_authority() || u.encoded_host().empty()) return fail("socks5 URL has no host");
    c.host = host_of(u, false);
    c.port = u.has_port() ? u.port_number() : 1080;
    AV_TRY(c.credentials, credentials_of(u, "SOCKS5 username is not a valid UTF-8",
                                         "SOCKS5 password is not a valid UTF-8"));
  } else if (scheme == "ss") {
    c.kind = Kind::Shadowsocks;
    AV_TRY(c.shadowsocks, proxy::parse_shadowsocks_url(text));
  } else {
    return fail("Unknown URL scheme " + text::quoted(scheme));
  }
  if ((c.kind != Kind::Shadowsocks) && u.has_port() && u.port_number() == 0 && u.port() != "0")
    return fail("Cannot parse proxy URL");
  return c;
}

std::string ProxyConfig::to_url() const {
  if (kind == Kind::Shadowsocks) return proxy::shadowsocks_url(shadowsocks);
  std::string out = kind == Kind::Http ? "http://" : kind == Kind::Https ? "https://" : "socks5://";
  // Encoding keeps a ":" or "@" inside a password from being read as a separator when the URL is
  // parsed again.
  if (credentials)
    out += percent::encode(credentials->user) + ":" + percent::encode(credentials->password) + "@";
  // The host as the parser serialised it: percent-encoding it would turn "-" and IPv6
  // brackets into text that no longer reads back.
  out += host + ":" + std::to_string(port);
  return out;
}

}  // namespace avelin::net
