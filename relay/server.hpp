// The relay that endpoints keep a connection to when they cannot reach each other directly.
// A client proves its node id over TLS with the deployment's certificate; a dial by id then
// gets a stream to that peer, and the relay forwards the stream's frames, which carry the
// peers' own end-to-end TLS: the relay sees ciphertext and the two ids, nothing else, and
// keeps nothing.
//
// Memory is bounded per client and in all: each stream direction may have only the
// protocol's window of bytes in flight, a client's queue of frames to send has a limit (data
// beyond it ends the stream; control frames beyond it, a client that does not read, end the
// connection), and data beyond the total limit ends the stream too.
//
// All state lives on one strand; the program runs it on a single thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "p2p/relay_frame.hpp"

namespace avelin::relay {

inline constexpr const char* kRelayAlpn = p2p::kRelayProtocol;

struct Limits {
  size_t max_connections = 4096;      // open TLS connections, authenticated or not
  size_t max_streams_per_client = 32;  // relayed streams a client takes part in
  size_t client_queue = size_t(1) << 20;  // bytes waiting to be sent to one client
  size_t total_queue = size_t(256) << 20;  // bytes waiting to be sent to all of them
  std::chrono::milliseconds handshake_timeout{10'000};  // TLS and the proof
  std::chrono::milliseconds idle_timeout{60'000};       // nothing received for this long
};

struct Options {
  std::string listen = "[::]:443";  // address:port; port 0 picks a free one
  std::filesystem::path cert_file;  // PEM: the certificate, then its chain
  std::filesystem::path key_file;   // PEM: its private key
  Limits limits;
  std::chrono::seconds stats_interval{300};  // how often the counts are logged; 0: never
};

// What the relay has done, for the log and for tests. No ids: the log never names who
// talked to whom.
struct Counts {
  uint64_t connections = 0;  // open now
  uint64_t clients = 0;      // authenticated now
  uint64_t streams = 0;      // open now
  uint64_t queued_bytes = 0, peak_queued_bytes = 0, peak_client_queue = 0;
  uint64_t accepted = 0, refused_full = 0, refused_proofs = 0, failed_handshakes = 0;
  uint64_t protocol_errors = 0, timeouts = 0, slow_readers = 0;
  uint64_t streams_opened = 0, streams_refused = 0, streams_cut = 0, bytes_forwarded = 0;
};

class Server {
 public:
  // Loads the certificate, listens and starts accepting.
  static Result<std::shared_ptr<Server>> start(boost::asio::any_io_executor ex, Options options);
  ~Server();

  boost::asio::ip::tcp::endpoint local_endpoint() const;
  // From any thread.
  Counts counts() const;
  // One log line of the counts.
  std::string counts_text() const;
  // Stops accepting, ends every connection and returns once all of them are gone.
  boost::asio::awaitable<void> stop();

  struct Impl;

 private:
  explicit Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace avelin::relay
