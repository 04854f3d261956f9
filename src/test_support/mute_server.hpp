// A listener for fault tests that accepts connections and never answers: it either holds
// each connection open (a server or proxy that stalls, one that stops in the middle of a
// TLS handshake once it has read the client's first bytes) or closes it as soon as those
// bytes arrived (a TLS handshake that fails).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/dns.hpp"

namespace avelin::testing {

class MuteServer {
 public:
  enum class Mode { Hold, CloseAfterFirstBytes };

  explicit MuteServer(Mode mode, const std::string& ip = "127.0.0.1", uint16_t port = 0)
      : mode_(mode), acceptor_(io_, {boost::asio::ip::make_address(ip), port}) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~MuteServer() {
    io_.stop();
    thread_.join();
  }
  MuteServer(const MuteServer&) = delete;
  MuteServer& operator=(const MuteServer&) = delete;

  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  struct Conn {
    explicit Conn(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}
    boost::asio::ip::tcp::socket socket;
    std::array<char, 4096> buf{};
  };

  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket s) {
      if (ec) return;
      auto c = std::make_shared<Conn>(std::move(s));
      held_.push_back(c);
      read(c);
      accept();
    });
  }
  void read(std::shared_ptr<Conn> c) {
    c->socket.async_read_some(boost::asio::buffer(c->buf), [this, c](boost::system::error_code ec, size_t) {
      if (ec) return;
      if (mode_ == Mode::CloseAfterFirstBytes) {
        c->socket.close(ec);
        return;
      }
      read(c);  // swallows what comes and answers nothing
    });
  }

  Mode mode_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::vector<std::shared_ptr<Conn>> held_;
  std::thread thread_;
};

// The faults every protocol client's connect must end within its inactivity limit: a
// SOCKS5 and an HTTP proxy that stall (both `mute`), and a server that stops in the TLS
// handshake (`mute` itself). `good_port` is the real server's TLS port, for the proxy cases.
struct StallCase {
  std::string what;
  std::string proxy_url;  // empty: no proxy
  uint16_t port;
};
inline std::vector<StallCase> stall_cases(const MuteServer& mute, uint16_t good_port) {
  const std::string at = "127.0.0.1:" + std::to_string(mute.port());
  return {{"SOCKS5 proxy that stalls", "socks5://" + at, good_port},
          {"HTTP proxy that stalls", "http://" + at, good_port},
          {"server that stops in the TLS handshake", "", mute.port()}};
}

// While it lives, `name` resolves to `first` and then to 127.0.0.1.
class NameWithTwoAddresses {
 public:
  NameWithTwoAddresses(std::string name, std::string first) {
    net::clear_dns_memory_cache();
    net::set_resolver_override(
        [name, first](std::string_view h) -> std::optional<Result<std::vector<net::address>>> {
          if (h != name) return std::nullopt;
          return std::vector<net::address>{boost::asio::ip::make_address(first),
                                           boost::asio::ip::make_address("127.0.0.1")};
        });
  }
  ~NameWithTwoAddresses() {
    net::set_resolver_override(nullptr);
    net::clear_dns_memory_cache();
  }
  NameWithTwoAddresses(const NameWithTwoAddresses&) = delete;
  NameWithTwoAddresses& operator=(const NameWithTwoAddresses&) = delete;
};

inline int count_containing(const std::vector<std::string>& texts, std::string_view part) {
  int n = 0;
  for (const auto& t : texts) n += t.find(part) != std::string::npos;
  return n;
}

}  // namespace avelin::testing
