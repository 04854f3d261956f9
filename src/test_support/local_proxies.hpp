// One proxy of each kind on loopback, for tests that take a protocol client through every
// kind: tinyproxy (HTTP CONNECT), microsocks (SOCKS5 with user and password) and ss-server
// (Shadowsocks with an AEAD method). They run until the object is dropped.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "context/context.hpp"
#include "proxy/shadowsocks.hpp"
#include "stream_testing/peers.hpp"
#include "test_support/test_context.hpp"

namespace avelin::testing {

class LocalProxies {
 public:
  struct Proxy {
    std::string kind;  // for test messages
    std::string url;   // the account's proxy_url
  };

  // The first program of the three that is not installed, if any.
  static std::optional<std::string> missing() {
    for (const char* p : {"tinyproxy", "microsocks", "ss-server"})
      if (!stream::testing::have_program(p)) return std::string(p);
    return std::nullopt;
  }

  LocalProxies() {
    using stream::testing::Daemon;
    using stream::testing::free_port;
    const uint16_t http = free_port(), socks = free_port(), ss = free_port();
    {
      std::ofstream f(dir_.path() / "tinyproxy.conf");
      f << "Port " << http << "\nListen 127.0.0.1\nAllow 127.0.0.1\nLogLevel Critical\n";
    }
    daemons_.push_back(std::make_unique<Daemon>(
        std::vector<std::string>{"tinyproxy", "-d", "-c", (dir_.path() / "tinyproxy.conf").string()},
        http));
    daemons_.push_back(std::make_unique<Daemon>(
        std::vector<std::string>{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(socks), "-u",
                                 "u", "-P", "pw"},
        socks));
    const std::string method = "chacha20-ietf-poly1305";
    daemons_.push_back(std::make_unique<Daemon>(
        std::vector<std::string>{"ss-server", "-s", "127.0.0.1", "-p", std::to_string(ss), "-k",
                                 "secret", "-m", method},
        ss));
    proxies = {
        {"HTTP CONNECT", "http://127.0.0.1:" + std::to_string(http)},
        {"SOCKS5", "socks5://u:pw@127.0.0.1:" + std::to_string(socks)},
        {"Shadowsocks", proxy::shadowsocks_url({"127.0.0.1", ss, method, "secret", {}, {}, {}})},
    };
  }

  std::vector<Proxy> proxies;

 private:
  TempDir dir_;
  std::vector<std::unique_ptr<stream::testing::Daemon>> daemons_;
};

// Switches the account's proxy to `url`, or off for the empty text.
inline void use_proxy(Context& ctx, const std::string& url) {
  ASSERT_TRUE(ctx.set_config(Config::ProxyEnabled, url.empty() ? "0" : "1"));
  ASSERT_TRUE(ctx.set_config(Config::ProxyUrl, url));
}

}  // namespace avelin::testing
