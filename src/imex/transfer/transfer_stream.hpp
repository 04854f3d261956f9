// What the backup transfer needs of a peer-to-peer transport: an endpoint that is reached
// by its node address and accepts one kind of connection, and the one bidirectional stream
// of each connection. The transport behind it is chosen by `TransferNet`.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "qr/node_addr.hpp"

namespace boost::asio::ssl {
class context;
}

namespace avelin {

// Every read and write ends with an error when the peer takes or sends nothing within the
// transport's inactivity limit.
class TransferStream {
 public:
  virtual ~TransferStream() = default;
  virtual async::Task<void> write_all(std::span<const uint8_t> data) = 0;
  virtual async::Task<void> read_exact(std::span<uint8_t> buf) = 0;
  // At least one byte; 0 once the peer finished its sending direction.
  virtual async::Task<size_t> read_some(std::span<uint8_t> buf) = 0;
  // Ends the own sending direction.
  virtual async::Task<void> finish() = 0;
  // After finish: until the peer has taken everything (or the stream ended).
  virtual async::Task<void> stopped() = 0;
  // Ends the connection at once; what waits on it fails.
  virtual boost::asio::awaitable<void> close() = 0;
};

using TransferStreamPtr = std::shared_ptr<TransferStream>;

class TransferEndpoint {
 public:
  virtual ~TransferEndpoint() = default;
  // The own address, with its direct addresses.
  virtual NodeAddr node_addr() const = 0;
  // The next incoming connection's stream; none once the endpoint is closed; an error for
  // a connection that could not be accepted.
  virtual boost::asio::awaitable<std::optional<Result<TransferStreamPtr>>> accept() = 0;
  virtual async::Task<TransferStreamPtr> connect(const NodeAddr& addr) = 0;
  virtual boost::asio::awaitable<void> close() = 0;
};

using TransferEndpointPtr = std::shared_ptr<TransferEndpoint>;

// Binds an endpoint: a providing one accepts the transfer's ALPN only. With a relay URL the
// endpoint holds a connection to that relay and names it in its address, so that a device
// on another network reaches it there; a URL it cannot use leaves it on direct addresses.
struct TransferNet {
  std::function<async::Task<TransferEndpointPtr>(bool providing, std::optional<std::string> relay_url)> bind;
};

// The transport of this build, or an error when it has none.
const TransferNet& default_transfer_net();
// The same with the relays' certificates checked against `relay_trust` rather than the
// system's roots (a test's relay).
TransferNet p2p_transfer_net(std::shared_ptr<boost::asio::ssl::context> relay_trust);

}  // namespace avelin
