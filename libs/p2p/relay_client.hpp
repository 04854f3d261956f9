// An endpoint's connection to its home relay: one TLS connection to the relay URL, the node
// id proved with the endpoint's key, and over it relayed streams to peers by id, each a
// plain byte stream with the relay protocol's credit window (a peer that reads slowly holds
// the writer back). The connection comes back by itself after a loss, with backoff; the
// streams of a lost connection fail.
//
// The relay carries what the streams' users write; they run their own end-to-end TLS in it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "p2p/keys.hpp"
#include "stream/stream.hpp"

namespace avelin::p2p {

struct RelayClientOptions {
  std::string url;  // https://host[:port][/...]; no port means 443
  // Whom to trust for the relay's certificate; none: the system's roots.
  std::shared_ptr<boost::asio::ssl::context> trust;
  std::chrono::milliseconds ping_interval{15'000};
  std::chrono::milliseconds min_backoff{250}, max_backoff{30'000};
  std::chrono::milliseconds connect_timeout{10'000};
};

// For a stream from dial or accept: a call that ends it at once from any thread, so that
// its reads and the peer's end; empty for any other stream.
std::function<void()> relayed_stream_abort(stream::Stream& s);

// Host and port of a relay URL.
Result<std::pair<std::string, uint16_t>> relay_host_port(std::string_view url);

class RelayClient {
 public:
  // Starts connecting at once, and again after each loss.
  static std::shared_ptr<RelayClient> start(boost::asio::any_io_executor ex, SecretKey key,
                                            RelayClientOptions options);
  ~RelayClient();

  // Whether the relay has taken the proof and the connection stands.
  bool connected() const;
  // How often the relay has taken the proof, and how often a connection was lost since.
  uint64_t connects() const;
  uint64_t losses() const;
  // Waits until the relay has taken the proof for the `n`th time (1: the first connection).
  async::Awaitable<void> wait_connects(uint64_t n);

  // A relayed stream to `peer`; fails when not connected or the relay or the peer refuses.
  async::Task<stream::StreamPtr> dial(const PeerId& peer);
  // The next stream a peer opened through the relay, with its id; none once closed.
  async::Awaitable<std::optional<std::pair<PeerId, stream::StreamPtr>>> accept();

  // Ends the connection and stops reconnecting.
  async::Awaitable<void> close();

  struct State;

 private:
  explicit RelayClient(std::shared_ptr<State> st) : st_(std::move(st)) {}
  std::shared_ptr<State> st_;
};

}  // namespace avelin::p2p
