// OpenPGP packet framing: headers in both formats, partial body lengths, and the small
// readers and writers the packet bodies are made of.
#pragma once

#include <optional>
#include <string_view>

#include "pgp/types.hpp"

namespace avelin::pgp {

enum class Tag : uint8_t {
  Pkesk = 1,
  Signature = 2,
  Skesk = 3,
  OnePassSignature = 4,
  SecretKey = 5,
  PublicKey = 6,
  SecretSubkey = 7,
  Compressed = 8,
  Sed = 9,
  Marker = 10,
  Literal = 11,
  Trust = 12,
  UserId = 13,
  PublicSubkey = 14,
  UserAttribute = 17,
  Seipd = 18,
  Mdc = 19,
  Aead = 20,
  Padding = 21,
};

struct Packet {
  uint8_t tag = 0;
  Bytes body;
  // The header exactly as read, so that key material is written back byte for byte; empty
  // for packets made here and for packets read with partial lengths.
  Bytes header;
  Tag kind() const { return static_cast<Tag>(tag); }
  // Header and body: the header as read when there is one, else a new-format header.
  void write(Bytes& out) const;
};

// Splits a byte string into packets. Old-format headers (also the indeterminate length)
// and partial body lengths are read; the result is bounded by limits.max_packets.
Result<std::vector<Packet>> parse_packets(ByteView data, const Limits& limits = {});

// Writes a new-format packet with a definite length.
void write_packet(Bytes& out, Tag tag, ByteView body);
void write_length(Bytes& out, size_t len);  // new-format (and subpacket) length

// A bounded cursor over a packet body; every read reports truncation as Malformed.
class Reader {
 public:
  explicit Reader(ByteView data) : data_(data) {}
  size_t remaining() const { return data_.size() - pos_; }
  bool empty() const { return remaining() == 0; }
  size_t position() const { return pos_; }
  Result<uint8_t> u8();
  Result<uint16_t> u16();
  Result<uint32_t> u32();
  Result<ByteView> take(size_t n);
  ByteView rest();
  // A multiprecision integer: its value bytes without leading zero bytes.
  Result<ByteView> mpi();

 private:
  ByteView data_;
  size_t pos_ = 0;
};

void put_u16(Bytes& out, uint16_t v);
void put_u32(Bytes& out, uint32_t v);
void put_bytes(Bytes& out, ByteView b);
// A multiprecision integer from big-endian value bytes (leading zeros are dropped).
void put_mpi(Bytes& out, ByteView value);

std::unexpected<Error> malformed(std::string text);
std::unexpected<Error> unsupported(std::string text);

}  // namespace avelin::pgp
