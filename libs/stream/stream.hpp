// The byte stream every protocol client talks over: TCP, TLS, a proxy tunnel, the DEFLATE
// layer of IMAP COMPRESS, a stream with bytes read ahead, or a test double, all behind one
// small interface so that layers stack in any order.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "async/task_fwd.hpp"
#include "base/error.hpp"

namespace avelin::stream {

// Kinds of stream failure, as codes of avelin::Error: `err.is(StreamErrc::Timeout)`.
enum class StreamErrc {
  Io = 1,    // reading or writing failed at the layer below
  Timeout,   // the peer sent or took nothing within the inactivity limit
  Tls,       // the TLS handshake failed (an untrusted certificate among others) or TLS broke
  Deflate,   // compressed data that does not inflate
  Protocol,  // a layer's own framing was broken by the peer (a proxy answer, say)
  TooLarge,  // the peer sent more than a layer accepts to hold
};

class Stream {
 public:
  virtual ~Stream() = default;
  virtual boost::asio::any_io_executor get_executor() = 0;
  // Reads at least one byte into buf; 0 means the peer closed the stream.
  virtual async::Task<size_t> read_some(std::span<uint8_t> buf) = 0;
  // Writes all of data.
  virtual async::Task<> write_all(std::span<const uint8_t> data) = 0;
  // Pushes buffered bytes on to the layer below; clients call it after each command.
  virtual async::Task<> flush() { co_return ok(); }
  // Ends the connection (a TLS close-notify where there is TLS); errors are ignored.
  virtual async::Awaitable<void> close() { co_return; }
};

using StreamPtr = std::unique_ptr<Stream>;

// A layer that holds another stream (TLS, DEFLATE, a timer ...) lets callers reach it.
class Layered {
 public:
  virtual ~Layered() = default;
  virtual Stream& inner() = 0;
};

// The stream right below `s`, or none when `s` is not a layer over another.
inline Stream* inner_of(Stream& s) {
  auto* l = dynamic_cast<Layered*>(&s);
  return l ? &l->inner() : nullptr;
}

// Reads until `buf` is full; fails on an early end of stream.
async::Task<> read_exact(Stream& s, std::span<uint8_t> buf);

}  // namespace avelin::stream
