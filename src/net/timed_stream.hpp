// The bottom layer of every connection of the core: a TCP stream whose reads and writes
// each fail when they wait longer than their inactivity limit (60 seconds from the start),
// so that a server or proxy that stops sending can never hang a caller. The limits bound
// one operation's wait, not the age of the connection.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include "async/task_fwd.hpp"
#include "stream/stream.hpp"

namespace avelin::net {

using stream::Stream;
using stream::StreamPtr;

constexpr std::chrono::seconds kIoTimeout{60};

// None: no limit.
using Limit = std::optional<std::chrono::steady_clock::duration>;

class TimedStream;

// Lets whoever started a connection end it while a protocol layer above holds the stream:
// the socket closes and what waits on it fails at once.
struct AbortHandle {
  TimedStream* stream = nullptr;  // while the stream lives
  bool aborted = false;
  void abort();
};

class TimedStream final : public Stream {
 public:
  explicit TimedStream(boost::asio::ip::tcp::socket socket, Limit read = kIoTimeout,
                       Limit write = kIoTimeout);
  ~TimedStream() override;
  TimedStream(const TimedStream&) = delete;
  TimedStream& operator=(const TimedStream&) = delete;

  boost::asio::any_io_executor get_executor() override { return socket_.get_executor(); }
  async::Task<size_t> read_some(std::span<uint8_t> buf) override;
  async::Task<void> write_all(std::span<const uint8_t> data) override;
  async::Awaitable<void> close() override;

  // Replaces the read limit; a read waiting now counts its time again from now.
  void set_read_timeout(Limit limit);
  void set_write_timeout(Limit limit) { write_.limit = limit; }
  Result<boost::asio::ip::tcp::endpoint> peer_addr() const;
  boost::asio::ip::tcp::socket& socket() { return socket_; }
  // From now on `handle` can end this stream; an aborted handle ends it at once.
  void attach(std::shared_ptr<AbortHandle> handle);

  struct Watch {
    Limit limit;
    boost::asio::steady_timer timer;
    std::chrono::steady_clock::time_point deadline;
    bool waiting = false;
  };

 private:
  boost::asio::ip::tcp::socket socket_;
  Watch read_;
  Watch write_;
  std::shared_ptr<AbortHandle> handle_;
};

// The TimedStream at the bottom of a stack of layers, if there is one.
TimedStream* timed_stream_of(Stream& s);

}  // namespace avelin::net
