// The byte stream the client talks over: any async stream (TCP, TLS, a proxied stream, or
// the deflate layer of COMPRESS) behind one small interface.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/error.hpp"

namespace avelin::imap_proto {

class Stream {
 public:
  virtual ~Stream() = default;
  // Reads at least one byte into buf; 0 means the peer closed the stream.
  virtual boost::asio::awaitable<Result<size_t>> read_some(std::span<uint8_t> buf) = 0;
  // Writes all of data.
  virtual boost::asio::awaitable<Result<void>> write(std::span<const uint8_t> data) = 0;
  // Pushes buffered bytes on to the layer below; the client calls it after each command.
  virtual boost::asio::awaitable<Result<void>> flush() = 0;
};

using StreamPtr = std::unique_ptr<Stream>;

}  // namespace avelin::imap_proto
