#include "net/proxy_config.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <mutex>

#include "async/task_fwd.hpp"
#include "base/percent.hpp"
#include "base/text.hpp"
#include "context/context.hpp"
#include "net/tls.hpp"

namespace avelin::net {

namespace {

constexpr const char* kLegacyKeys[] = {"socks5_enabled", "socks5_host", "socks5_port",
                                       "socks5_user", "socks5_password"};

}  // namespace

Result<void> migrate_legacy_socks5_keys(Context& context) {
  // Two loads at once must not both convert: the second would find proxy_url set anyway,
  // but the deletions of the first could run between the reads of the second.
  static std::mutex migration;
  std::lock_guard g(migration);
  Sql& sql = context.sql;
  AV_TRY(auto url, sql.get_raw_config("proxy_url"));
  if (!url) {
    AV_TRY(auto host, sql.get_raw_config("socks5_host"));
    if (host && !host->empty()) {
      AV_TRY(auto port_text, sql.get_raw_config("socks5_port"));
      int32_t port = 1080;
      if (port_text)
        if (auto p = text::parse_int<int32_t>(*port_text)) port = *p;
      AV_TRY(auto user, sql.get_raw_config("socks5_user"));
      AV_TRY(auto password, sql.get_raw_config("socks5_password"));
      std::string u = "socks5://";
      if (password && !password->empty())
        u += percent::encode(user.value_or("")) + ":" + percent::encode(*password) + "@";
      // An IPv6 address from the old keys comes without brackets; a URL needs them.
      boost::system::error_code ec;
      auto a = boost::asio::ip::make_address(*host, ec);
      u += (!ec && a.is_v6()) ? "[" + *host + "]" : *host;
      u += ":" + std::to_string(static_cast<uint16_t>(port));
      AV_CHECK(sql.set_raw_config("proxy_url", u));
    } else {
      AV_CHECK(sql.set_raw_config("proxy_url", ""));
    }
    AV_TRY(auto enabled, sql.get_raw_config("socks5_enabled"));
    AV_CHECK(sql.set_raw_config("proxy_enabled", enabled));
  }
  for (const char* k : kLegacyKeys)
    AV_CHECK(sql.set_raw_config(k, std::nullopt));
  return ok();
}

Result<std::optional<ProxyConfig>> ProxyConfig::load(Context& context) {
  auto m = migrate_legacy_socks5_keys(context);
  if (!m) return fail(std::move(m.error()).context("Failed to migrate legacy SOCKS config"));
  AV_TRY(bool enabled, context.get_config_bool(Config::ProxyEnabled));
  if (!enabled) return std::optional<ProxyConfig>{};
  AV_TRY(auto urls, context.get_config(Config::ProxyUrl));
  std::string_view all = urls ? std::string_view(*urls) : std::string_view{};
  std::string_view first = all.substr(0, all.find('\n'));
  auto c = from_url(first);
  if (!c) return fail(std::move(c.error()).context("Failed to parse proxy URL"));
  return std::optional<ProxyConfig>(std::move(*c));
}

async::Task<StreamPtr> ProxyConfig::connect(Context& context, std::string target_host,
                                            uint16_t target_port, bool load_cache,
                                            Limit io_limit) const {
  auto limited = [&](std::unique_ptr<TimedStream> tcp) {
    tcp->set_read_timeout(io_limit);
    tcp->set_write_timeout(io_limit);
    return tcp;
  };
  switch (kind) {
    case Kind::Http: {
      auto op = tcp_connect_staggered(context, unbracketed(host), port, false);
      AV_CO_TRY(auto tcp, co_await std::move(op));
      auto tunnel = proxy::http_connect(limited(std::move(tcp)), target_host, target_port, credentials);
      co_return co_await std::move(tunnel);
    }
    case Kind::Https: {
      auto op = tcp_connect_staggered(context, unbracketed(host), port, true);
      AV_CO_TRY(auto tcp, co_await std::move(op));
      auto wrap = tls_wrap(context, unbracketed(host), port, "", limited(std::move(tcp)), true);
      AV_CO_TRY(auto tls, co_await std::move(wrap));
      auto tunnel = proxy::http_connect(std::move(tls), target_host, target_port, credentials);
      co_return co_await std::move(tunnel);
    }
    case Kind::Socks5: {
      auto op = tcp_connect_staggered(context, unbracketed(host), port, load_cache);
      auto tcp = co_await std::move(op);
      if (!tcp) co_return fail(std::move(tcp.error()).context("Failed to connect to SOCKS5 proxy"));
      auto hs = proxy::socks5_connect(limited(std::move(*tcp)), target_host, target_port, credentials);
      co_return co_await std::move(hs);
    }
    case Kind::Shadowsocks: {
      auto op = tcp_connect_staggered(context, shadowsocks.host, shadowsocks.port, load_cache);
      auto tcp = co_await std::move(op);
      if (!tcp)
        co_return fail(std::move(tcp.error()).context("Failed to connect to Shadowsocks proxy"));
      co_return proxy::shadowsocks_stream(limited(std::move(*tcp)), shadowsocks, target_host, target_port);
    }
  }
  co_return fail("unknown proxy kind");
}

}  // namespace avelin::net
