// The byte stream an SMTP client talks over: plain TCP, TLS, a proxied connection or a
// test double. Time limits belong to the stream (a read that waits too long fails).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/error.hpp"

namespace avelin::smtp_proto {

class Stream {
 public:
  virtual ~Stream() = default;
  virtual boost::asio::any_io_executor get_executor() = 0;
  // Reads at least one byte; 0 means the peer closed the connection.
  virtual boost::asio::awaitable<Result<size_t>> read_some(std::span<uint8_t> buffer) = 0;
  // Writes all bytes.
  virtual boost::asio::awaitable<Result<void>> write_all(std::span<const uint8_t> data) = 0;
  // Ends the connection (a TLS close-notify where there is TLS); errors are ignored.
  virtual boost::asio::awaitable<void> close() = 0;
};

using StreamPtr = std::unique_ptr<Stream>;

}  // namespace avelin::smtp_proto
