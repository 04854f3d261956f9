// The transfer's shared contract: the ALPN, the token check, the database key both sides
// derive from the token, and the bridges that let the archive code on the blocking pool
// write to and read from a transfer stream.
#pragma once

#include <array>
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <string>
#include <string_view>

#include "imex/byte_io.hpp"
#include "imex/transfer/transfer_stream.hpp"

namespace avelin {

inline constexpr std::string_view kBackupAlpn = "/avelin/backup";

// Compares in constant time.
bool backup_tokens_equal(std::string_view a, std::string_view b);

// The key of the database copy that waits in the account folder during an offer: derived
// from the offer's token, which the receiver reads from the QR code.
std::string transfer_passphrase(std::string_view token);

// Big-endian total size.
std::array<uint8_t, 8> encode_size(uint64_t size);
uint64_t decode_size(std::span<const uint8_t, 8> bytes);

// For use on the blocking pool only: each call waits for the stream operation, which
// runs on `ex`.
class StreamByteWriter final : public ByteWriter {
 public:
  StreamByteWriter(boost::asio::any_io_executor ex, TransferStreamPtr stream,
                   const std::atomic<bool>& cancel)
      : ex_(std::move(ex)), stream_(std::move(stream)), cancel_(cancel) {}
  Result<void> write(std::span<const uint8_t> data) override;

 private:
  boost::asio::any_io_executor ex_;
  TransferStreamPtr stream_;
  const std::atomic<bool>& cancel_;
};

class StreamByteReader final : public ByteReader {
 public:
  StreamByteReader(boost::asio::any_io_executor ex, TransferStreamPtr stream,
                   const std::atomic<bool>& cancel)
      : ex_(std::move(ex)), stream_(std::move(stream)), cancel_(cancel) {}
  Result<size_t> read(std::span<uint8_t> buf) override;

 private:
  boost::asio::any_io_executor ex_;
  TransferStreamPtr stream_;
  const std::atomic<bool>& cancel_;
};

}  // namespace avelin
