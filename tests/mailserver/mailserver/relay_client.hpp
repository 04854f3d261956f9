// A session with the loopback Postfix's relay port, which takes mail from loopback without
// AUTH: for putting mail into the servers past the core, in tests and benchmarks alike.
// Header-only, so that only programs that link smtp-proto beside the servers pull it in.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <string>
#include <utility>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "mailserver/mailserver.hpp"
#include "smtp-proto/asio_stream.hpp"
#include "smtp-proto/client.hpp"

namespace avelin::mailserver {

// Connects to the relay port; the greeting and EHLO are behind the client it gives. A
// connection the server drops before its greeting carried nothing, so it is made again: under
// the load of parallel suites Postfix has been seen to close one unanswered.
inline async::Task<smtp_proto::Client> open_relay(const MailServer& s) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  const asio::ip::tcp::endpoint relay(asio::ip::make_address(s.host), s.ports.smtp_relay);
  constexpr int kAttempts = 10;
  std::string last;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) {
      asio::steady_timer pause(ex, std::chrono::milliseconds(100 * attempt));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    asio::ip::tcp::socket sock(ex);
    auto [ec] = co_await sock.async_connect(relay, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      last = "connect to the relay: " + ec.message();
      continue;
    }
    sock.set_option(asio::ip::tcp::no_delay(true));
    smtp_proto::Client c(smtp_proto::make_stream(std::move(sock)));
    if (auto greeting = co_await c.read_greeting(); !greeting) {
      last = greeting.error().to_string();
      continue;
    }
    AV_CO_CHECK(co_await c.ehlo());
    co_return std::move(c);
  }
  co_return fail("the relay did not greet in " + std::to_string(kAttempts) + " connections: " + last);
}

// The envelope of mail from one valid address to another.
inline smtp_proto::Envelope relay_envelope(const std::string& from, const std::string& to) {
  smtp_proto::Envelope env;
  env.from = *smtp_proto::Address::parse(from);
  env.to.push_back(*smtp_proto::Address::parse(to));
  return env;
}

}  // namespace avelin::mailserver
