// A layer right above a connection's TCP stream that counts the bytes read and written and
// reports each read error as a warning of the account, with the peer and those counts.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>

#include "async/task_fwd.hpp"
#include "events/events.hpp"
#include "stream/stream.hpp"

namespace avelin::net {

class LoggingStream final : public stream::Stream, public stream::Layered {
 public:
  struct Metrics {
    uint64_t total_read = 0;
    uint64_t total_written = 0;
  };

  // Fails over a stream without a peer (no TimedStream below it, or an unconnected socket).
  static Result<std::unique_ptr<LoggingStream>> create(stream::StreamPtr inner, uint32_t account_id,
                                                       Events events);

  boost::asio::any_io_executor get_executor() override { return inner_->get_executor(); }
  async::Task<size_t> read_some(std::span<uint8_t> buf) override;
  async::Task<void> write_all(std::span<const uint8_t> data) override;
  async::Task<void> flush() override { return inner_->flush(); }
  async::Awaitable<void> close() override { return inner_->close(); }
  stream::Stream& inner() override { return *inner_; }

  const Metrics& metrics() const { return metrics_; }
  const boost::asio::ip::tcp::endpoint& peer_addr() const { return peer_; }

 private:
  LoggingStream(stream::StreamPtr inner, uint32_t account_id, Events events,
                boost::asio::ip::tcp::endpoint peer)
      : inner_(std::move(inner)), account_id_(account_id), events_(std::move(events)), peer_(peer) {}

  stream::StreamPtr inner_;
  uint32_t account_id_;
  Events events_;
  Metrics metrics_;
  boost::asio::ip::tcp::endpoint peer_;
};

// "1.2.3.4:993", "[::1]:993".
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& e);

}  // namespace avelin::net
