// One authenticated connection between two endpoints, carrying one bidirectional byte
// stream: write all of a buffer, read exactly n bytes, finish the sending direction, and
// wait until the peer has taken what was sent. The peer's id is known from the handshake.
//
// Every operation may be called from any executor; they run on the connection's own strand.
// One reader and one writer may work at the same time. Nothing received or sent within the
// inactivity limit (both sides send a keep-alive at a third of it) breaks the connection
// with stream::StreamErrc::Timeout; so does a write that makes no progress for that long.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "async/sync.hpp"
#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "p2p/keys.hpp"
#include "p2p/wakeup.hpp"
#include "stream/stream.hpp"

namespace avelin::p2p {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;

  // Made by Endpoint: `tls` is the finished handshake on `strand`, over a TCP socket or,
  // with no socket, over a relayed stream that `abort` ends at once (a TLS stream alone
  // cannot be ended without waiting for its peer).
  Connection(Strand strand, stream::StreamPtr tls, boost::asio::ip::tcp::socket* socket,
             PeerId remote, std::string alpn, std::chrono::milliseconds idle,
             std::function<void()> abort = {});
  ~Connection();

  const PeerId& remote_id() const { return remote_; }
  const std::string& alpn() const { return alpn_; }
  // The peer's socket address; none for a connection through a relay.
  const std::optional<boost::asio::ip::tcp::endpoint>& remote_endpoint() const { return remote_ep_; }
  bool relayed() const { return !socket_; }
  // Where the connection's work runs: a caller running here too saves a hop each operation.
  const Strand& strand() const { return strand_; }

  async::Task<> write_all(std::span<const uint8_t> data);
  // Fails when the peer finished before n bytes came.
  async::Task<> read_exact(std::span<uint8_t> buf);
  // At least one byte, or 0 once the peer has finished its direction.
  async::Task<size_t> read_some(std::span<uint8_t> buf);
  // Ends the sending direction; the peer reads the end after all data.
  async::Task<> finish();
  // After finish: waits until the peer has received everything sent (or the connection
  // ended, which is an error).
  async::Task<> stopped();
  // Ends the connection at once; pending operations fail.
  async::Awaitable<void> close();
  // The same without waiting, from any thread.
  void close_now();
  bool is_closed() const;

  // Starts the reader and the keep-alive; called once by Endpoint.
  void start();

 private:
  async::Task<> write_frame(uint8_t type, std::span<const uint8_t> data);
  async::Awaitable<void> reader_loop();
  async::Awaitable<void> keepalive_loop();
  async::Awaitable<void> send_fin_ack();
  void fail_with(Error e);
  async::Task<size_t> read_some_here(std::span<uint8_t> buf);

  Strand strand_;
  stream::StreamPtr tls_;
  boost::asio::ip::tcp::socket* socket_;
  std::function<void()> abort_;
  PeerId remote_;
  std::string alpn_;
  std::optional<boost::asio::ip::tcp::endpoint> remote_ep_;
  std::chrono::milliseconds idle_;
  async::Mutex write_mu_;

  // Strand state.
  // Received data frames not yet read, each kept whole so that nothing is copied twice;
  // inbound_pos_ is the offset in the first, buffered_ the unread bytes in all.
  std::deque<std::vector<uint8_t>> inbound_;
  size_t inbound_pos_ = 0, buffered_ = 0;
  std::vector<uint8_t> spare_;  // a read frame's storage, for the next
  bool nodelay_ = false;  // the socket's own setting, put back after each large frame
  std::vector<uint8_t> tx_join_;           // a small frame with its header, under write_mu_
  bool peer_finished_ = false, we_finished_ = false, peer_took_all_ = false, fin_ack_sent_ = false;
  std::optional<Error> error_;
  std::chrono::steady_clock::time_point last_rx_, last_tx_;
  std::optional<std::chrono::steady_clock::time_point> write_started_;
  // Wake-ups in place: a hop through the queue for each would cost a thread's wake-up.
  Wakeup data_, space_, acked_;
  boost::asio::steady_timer tick_;
  std::atomic<bool> closed_{false};
};

using ConnectionPtr = std::shared_ptr<Connection>;

}  // namespace avelin::p2p
