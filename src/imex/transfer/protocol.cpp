/*
 * Implements the token check, the size header and the blocking bridge from archive code to stream
 * coroutines.
 */
#include "imex/transfer/protocol.hpp"

#include <openssl/crypto.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "async/task.hpp"

namespace avelin {

bool backup_tokens_equal(std::string_view a, std::string_view b) {
  // The lengths must match first, since CRYPTO_memcmp reads a.size() bytes from both.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string transfer_passphrase(std::string_view token) {
  // The database engine stretches the passphrase with its own key derivation.
  return "avelin backup transfer " + std::string(token);
}

// Fills from the last byte: 258 becomes six zero bytes, then 1, 2.
std::array<uint8_t, 8> encode_size(uint64_t size) {
  std::array<uint8_t, 8> out{};
  for (int i = 7; i >= 0; --i, size >>= 8) out[i] = static_cast<uint8_t>(size & 0xFF);
  return out;
}

uint64_t decode_size(std::span<const uint8_t, 8> bytes) {
  uint64_t v = 0;
  for (uint8_t b : bytes) v = (v << 8) | b;
  return v;
}

namespace {

// Blocks the calling thread until `op` has finished on `ex`. Called from the only thread that runs
// `ex`, it would wait for itself forever. Exceptions become an error result.
template <class T>
Result<T> wait_for(boost::asio::any_io_executor& ex, boost::asio::awaitable<Result<T>> op) {
  try {
    return boost::asio::co_spawn(ex, std::move(op), boost::asio::use_future).get();
  } catch (const std::exception& e) {
    return fail(std::string("stream operation failed: ") + e.what());
  }
}

}  // namespace

Result<void> StreamByteWriter::write(std::span<const uint8_t> data) {
  // Stops further writes; one already under way ends through the stream.
  if (cancel_.load()) return fail("canceled");
  return wait_for(ex_, stream_->write_all(data));
}

Result<size_t> StreamByteReader::read(std::span<uint8_t> buf) {
  if (cancel_.load()) return fail("canceled");
  return wait_for(ex_, stream_->read_some(buf));
}

}  // namespace avelin
