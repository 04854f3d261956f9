// The transfer over the peer-to-peer layer: the backup ALPN only, a relay where the code
// names one, the usual inactivity limit on every read and write.
#include <boost/asio/this_coro.hpp>

#include "async/task.hpp"
#include "imex/transfer/protocol.hpp"
#include "imex/transfer/transfer_stream.hpp"

#include "p2p/connection.hpp"
#include "p2p/endpoint.hpp"
#include "p2p/node_addr.hpp"
#include "p2p/relay_client.hpp"

namespace avelin {

namespace {

constexpr std::chrono::seconds kInactivityLimit{60};

class P2pStream final : public TransferStream {
 public:
  explicit P2pStream(p2p::ConnectionPtr c) : c_(std::move(c)) {}
  async::Task<void> write_all(std::span<const uint8_t> data) override {
    co_return co_await c_->write_all(data);
  }
  async::Task<void> read_exact(std::span<uint8_t> buf) override {
    co_return co_await c_->read_exact(buf);
  }
  async::Task<size_t> read_some(std::span<uint8_t> buf) override {
    co_return co_await c_->read_some(buf);
  }
  async::Task<void> finish() override { co_return co_await c_->finish(); }
  async::Task<void> stopped() override { co_return co_await c_->stopped(); }
  boost::asio::awaitable<void> close() override { co_await c_->close(); }

 private:
  p2p::ConnectionPtr c_;
};

// How long a new endpoint waits for its relay before it shows or dials its address anyway
// (the relay client goes on trying).
constexpr std::chrono::seconds kRelayWait{10};

boost::asio::awaitable<void> p2p_net_wait_for_relay(const p2p::Endpoint& ep) {
  if (auto r = ep.relay_client(); r && !r->connected())
    (void)co_await async::with_timeout(kRelayWait, r->wait_connects(1));
}

class P2pEndpoint final : public TransferEndpoint {
 public:
  explicit P2pEndpoint(std::shared_ptr<p2p::Endpoint> ep) : ep_(std::move(ep)) {}
  NodeAddr node_addr() const override {
    auto addr = node_addr_from_json(p2p::to_json(ep_->node_addr()));
    return addr ? *addr : NodeAddr{};
  }
  boost::asio::awaitable<std::optional<Result<TransferStreamPtr>>> accept() override {
    auto c = co_await ep_->accept();
    if (!c) co_return std::nullopt;
    co_return Result<TransferStreamPtr>(std::make_shared<P2pStream>(std::move(*c)));
  }
  async::Task<TransferStreamPtr> connect(const NodeAddr& addr) override {
    AV_CO_TRY(auto peer, p2p::node_addr_from_json(node_addr_to_json(addr)));
    // A relayed dial needs the relay connection up.
    co_await p2p_net_wait_for_relay(*ep_);
    AV_CO_TRY(auto c, co_await ep_->connect(std::move(peer), std::string(kBackupAlpn)));
    co_return TransferStreamPtr(std::make_shared<P2pStream>(std::move(c)));
  }
  boost::asio::awaitable<void> close() override { co_await ep_->close(); }

 private:
  std::shared_ptr<p2p::Endpoint> ep_;
};

}  // namespace

TransferNet p2p_transfer_net(std::shared_ptr<boost::asio::ssl::context> relay_trust) {
  return TransferNet{[relay_trust](bool providing,
                                   std::optional<std::string> relay_url) -> async::Task<TransferEndpointPtr> {
    p2p::EndpointOptions options;
    if (providing) options.alpns = {std::string(kBackupAlpn)};
    options.relay = p2p::RelayMode::Disabled;
    if (relay_url && p2p::relay_host_port(*relay_url)) {
      options.relay = p2p::RelayMode::Custom;
      options.relay_url = std::move(relay_url);
      options.relay_trust = relay_trust;
    }
    options.idle_timeout = kInactivityLimit;
    auto ex = co_await boost::asio::this_coro::executor;
    AV_CO_TRY(auto ep, co_await p2p::Endpoint::bind(ex, std::move(options)));
    // The offered address is good through the relay once the relay knows the endpoint.
    if (providing) co_await p2p_net_wait_for_relay(*ep);
    co_return TransferEndpointPtr(std::make_shared<P2pEndpoint>(std::move(ep)));
  }};
}

const TransferNet& default_transfer_net() {
  static const TransferNet net = p2p_transfer_net(nullptr);
  return net;
}

}  // namespace avelin
