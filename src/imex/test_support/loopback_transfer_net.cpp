/*
 * Carries transfer streams over plain TCP on 127.0.0.1. Binding opens an acceptor on a free port,
 * and the endpoint publishes that port as its direct address. Connecting dials the first direct
 * address it is given, so two endpoints in one test can reach each other. Accepted and dialled
 * sockets end up in the same stream class, with an inactivity limit on reads and writes.
 */
#include "imex/test_support/loopback_transfer_net.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/task.hpp"
#include "net/timed_stream.hpp"
#include "stream/stream.hpp"

namespace avelin::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

class TcpTransferStream final : public TransferStream {
 public:
  TcpTransferStream(tcp::socket s, std::chrono::milliseconds limit)
      : s_(std::move(s), limit, limit) {}
  async::Task<void> write_all(std::span<const uint8_t> data) override {
    co_return co_await s_.write_all(data);
  }
  async::Task<void> read_exact(std::span<uint8_t> buf) override {
    co_return co_await stream::read_exact(s_, buf);
  }
  async::Task<size_t> read_some(std::span<uint8_t> buf) override {
    co_return co_await s_.read_some(buf);
  }
  // Shuts down the sending direction only: the peer reads what was sent and then the end of the
  // stream, while this side can still read an answer.
  async::Task<void> finish() override {
    boost::system::error_code ec;
    s_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) co_return fail(ec.message());
    co_return ok();
  }
  // Waits until the peer ends its sending direction, seen as a read of 0 bytes. Whatever arrives
  // before that is thrown away, so call it only when no more data is expected. A read error, the
  // inactivity limit included, is passed on.
  async::Task<void> stopped() override {
    uint8_t buf[256];
    for (;;) {
      auto n = co_await s_.read_some(buf);
      if (!n) co_return fail(std::move(n).error());
      if (*n == 0) co_return ok();
    }
  }
  asio::awaitable<void> close() override { co_await s_.close(); }

 private:
  net::TimedStream s_;
};

class TcpEndpoint final : public TransferEndpoint {
 public:
  TcpEndpoint(tcp::acceptor a, std::chrono::milliseconds limit)
      : acceptor_(std::move(a)), limit_(limit) {
    // The same id for every endpoint; dialling uses the direct address and never looks at it.
    addr_.node_id = std::string(64, 'a');
    addr_.direct_addresses.push_back("127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()));
  }
  NodeAddr node_addr() const override { return addr_; }
  asio::awaitable<std::optional<Result<TransferStreamPtr>>> accept() override {
    if (!acceptor_.is_open()) co_return std::nullopt;
    boost::system::error_code ec;
    tcp::socket s = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    // close() aborts a pending accept, which then reports the end of the endpoint as nullopt. An
    // abort with the acceptor still open is a cancelled call and comes back as an error instead.
    if (ec == asio::error::operation_aborted && !acceptor_.is_open()) co_return std::nullopt;
    if (ec) co_return Result<TransferStreamPtr>(fail(ec.message()));
    co_return Result<TransferStreamPtr>(std::make_shared<TcpTransferStream>(std::move(s), limit_));
  }
  async::Task<TransferStreamPtr> connect(const NodeAddr& addr) override {
    co_return co_await loopback_connect(addr, limit_);
  }
  asio::awaitable<void> close() override {
    boost::system::error_code ec;
    acceptor_.close(ec);
    co_return;
  }

 private:
  tcp::acceptor acceptor_;
  std::chrono::milliseconds limit_;
  NodeAddr addr_;
};

}  // namespace

async::Task<TransferStreamPtr> loopback_connect(const NodeAddr& addr, std::chrono::milliseconds limit) {
  if (addr.direct_addresses.empty()) co_return fail("no direct address to dial");
  const std::string& a = addr.direct_addresses.front();
  auto colon = a.rfind(':');
  if (colon == std::string::npos) co_return fail("bad address " + a);
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(a.substr(0, colon), ec);
  if (ec) co_return fail("bad address " + a);
  auto ex = co_await asio::this_coro::executor;
  tcp::socket s(ex);
  co_await s.async_connect({ip, static_cast<uint16_t>(std::stoi(a.substr(colon + 1)))},
                           asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail("cannot connect to " + a + ": " + ec.message());
  co_return TransferStreamPtr(std::make_shared<TcpTransferStream>(std::move(s), limit));
}

TransferNet loopback_transfer_net(LoopbackNetOptions options) {
  // Both arguments are ignored: providers and receivers get the same kind of endpoint, and there
  // is no relay. The options are captured by value because the returned net outlives this call.
  return TransferNet{[options](bool, std::optional<std::string>) -> async::Task<TransferEndpointPtr> {
    auto ex = co_await asio::this_coro::executor;
    // Port 0 lets the system pick a free one, so endpoints in parallel tests do not collide.
    tcp::acceptor a(ex, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    co_return TransferEndpointPtr(std::make_shared<TcpEndpoint>(std::move(a), options.io_limit));
  }};
}

}  // namespace avelin::testing
