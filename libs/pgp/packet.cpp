/*
 * Turns bytes into packets and back. parse_packets walks the input once and copies each body out,
 * so the packets do not depend on the input staying alive; write_packet and Packet::write append
 * to the caller's buffer. Packet bodies are read through a Reader, whose calls move one cursor and
 * so must follow the field order of the format, and are built with the put_ functions.
 */
#include "pgp/packet.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace avelin::pgp {

std::string hex_upper(ByteView b) {
  return text::hex_upper(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

std::string Fingerprint::hex() const {
  return hex_upper(bytes);
}

std::string KeyId::hex() const {
  return fmt::format("{:016X}", value);
}

std::unexpected<Error> malformed(std::string text) {
  return fail(Errc::Malformed, std::move(text));
}
std::unexpected<Error> unsupported(std::string text) {
  return fail(Errc::Unsupported, std::move(text));
}

void put_u16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void put_u32(Bytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8)
    out.push_back(static_cast<uint8_t>(v >> s));
}
void put_bytes(Bytes& out, ByteView b) {
  out.insert(out.end(), b.begin(), b.end());
}

// The prefix counts bits, not bytes, from the highest set bit of the first non-zero byte. For 00
// 01 FF the zero is skipped, 01 has 1 bit, and the prefix is 1 * 8 + 1 = 9, followed by 01 FF.
// Empty or all-zero input writes a prefix of 0 and no value bytes.
void put_mpi(Bytes& out, ByteView value) {
  size_t i = 0;
  while (i < value.size() && value[i] == 0)
    ++i;
  ByteView v = value.subspan(i);
  uint16_t bits = 0;
  if (!v.empty()) {
    uint8_t top = v[0];
    int b = 0;
    while (top) {
      ++b;
      top >>= 1;
    }
    bits = static_cast<uint16_t>((v.size() - 1) * 8 + b);
  }
  put_u16(out, bits);
  put_bytes(out, v);
}

void write_length(Bytes& out, size_t len) {
  if (len < 192) {
    out.push_back(static_cast<uint8_t>(len));
  } else if (len < 8384) {
    // For 1000: 1000 - 192 = 808 = 0x328, written as 0xC3 0x28. The largest value here, 8383,
    // gives 0xDF 0xFF, so the first byte stays below 224, where partial lengths begin.
    size_t l = len - 192;
    out.push_back(static_cast<uint8_t>((l >> 8) + 192));
    out.push_back(static_cast<uint8_t>(l));
  } else {
    out.push_back(0xFF);
    put_u32(out, static_cast<uint32_t>(len));
  }
}

void write_packet(Bytes& out, Tag tag, ByteView body) {
  out.push_back(static_cast<uint8_t>(0xC0 | static_cast<uint8_t>(tag)));
  write_length(out, body.size());
  put_bytes(out, body);
}

void Packet::write(Bytes& out) const {
  // A kept header already encodes the length of the body as it was read. Clear it when changing
  // the body, or the two will disagree.
  if (header.empty()) {
    write_packet(out, kind(), body);
  } else {
    put_bytes(out, header);
    put_bytes(out, body);
  }
}

Result<uint8_t> Reader::u8() {
  if (remaining() < 1) return malformed("truncated packet data");
  return data_[pos_++];
}
Result<uint16_t> Reader::u16() {
  if (remaining() < 2) return malformed("truncated packet data");
  uint16_t v = static_cast<uint16_t>(data_[pos_] << 8 | data_[pos_ + 1]);
  pos_ += 2;
  return v;
}
Result<uint32_t> Reader::u32() {
  if (remaining() < 4) return malformed("truncated packet data");
  uint32_t v = uint32_t{data_[pos_]} << 24 | uint32_t{data_[pos_ + 1]} << 16 |
               uint32_t{data_[pos_ + 2]} << 8 | data_[pos_ + 3];
  pos_ += 4;
  return v;
}
// The view points into the reader's data and is valid only as long as that is. On failure the
// cursor stays where it was.
Result<ByteView> Reader::take(size_t n) {
  if (remaining() < n) return malformed("truncated packet data");
  ByteView v = data_.subspan(pos_, n);
  pos_ += n;
  return v;
}
ByteView Reader::rest() {
  ByteView v = data_.subspan(pos_);
  pos_ = data_.size();
  return v;
}
Result<ByteView> Reader::mpi() {
  // The bit count is rounded up to whole bytes: 9 bits take (9 + 7) / 8 = 2. A zero value gives an
  // empty view.
  AV_TRY(uint16_t bits, u16());
  AV_TRY(ByteView v, take((bits + 7) / 8));
  size_t i = 0;
  while (i < v.size() && v[i] == 0)
    ++i;
  return v.subspan(i);
}

Result<std::vector<Packet>> parse_packets(ByteView data, const Limits& limits) {
  std::vector<Packet> out;
  size_t pos = 0;
  // pos never passes data.size(), so the subtraction cannot wrap, while pos + n could overflow.
  auto need = [&](size_t n) -> bool { return data.size() - pos >= n; };
  while (pos < data.size()) {
    if (out.size() >= limits.max_packets) return fail(Errc::TooLarge, "too many packets");
    size_t start = pos;
    uint8_t h = data[pos++];
    if (!(h & 0x80)) return malformed(fmt::format("invalid packet header byte 0x{:02X}", h));
    Packet p;
    bool partial_used = false;
    if (h & 0x40) {
      p.tag = h & 0x3F;
      // New format: possibly a chain of partial lengths ending in a definite one.
      bool first = true;
      while (true) {
        if (!need(1)) return malformed("truncated packet header");
        uint8_t l0 = data[pos++];
        size_t len;
        bool partial = false;
        if (l0 < 192) {
          len = l0;
        } else if (l0 < 224) {
          if (!need(1)) return malformed("truncated packet header");
          // Undoes write_length: 0xC3 0x28 gives (3 << 8) + 40 + 192 = 1000.
          len = ((size_t{l0} - 192) << 8) + data[pos++] + 192;
        } else if (l0 == 255) {
          if (!need(4)) return malformed("truncated packet header");
          len = size_t{data[pos]} << 24 | size_t{data[pos + 1]} << 16 | size_t{data[pos + 2]} << 8 |
                data[pos + 3];
          pos += 4;
        } else {
          // The low five bits are an exponent: 0xE9 announces a chunk of 2^9 = 512 bytes, after
          // which another length follows.
          len = size_t{1} << (l0 & 0x1F);
          partial = true;
          partial_used = true;
        }
        // Taken while pos still marks the end of the header. The definite length that ends a
        // partial chain covers only the last chunk, so it must not be kept as the header.
        if (first && !partial) p.header.assign(data.begin() + start, data.begin() + pos);
        first = false;
        if (!need(len)) return malformed("packet body runs past the end of the data");
        p.body.insert(p.body.end(), data.begin() + pos, data.begin() + pos + len);
        pos += len;
        if (!partial) break;
      }
    } else {
      // The tag sits in bits 5 to 2 and the length type in the low two: 0x99 is tag 6 with a
      // two-byte length.
      p.tag = (h >> 2) & 0x0F;
      size_t len = 0;
      switch (h & 3) {
        case 0:
          if (!need(1)) return malformed("truncated packet header");
          len = data[pos++];
          break;
        case 1:
          if (!need(2)) return malformed("truncated packet header");
          len = size_t{data[pos]} << 8 | data[pos + 1];
          pos += 2;
          break;
        case 2:
          if (!need(4)) return malformed("truncated packet header");
          len = size_t{data[pos]} << 24 | size_t{data[pos + 1]} << 16 | size_t{data[pos + 2]} << 8 |
                data[pos + 3];
          pos += 4;
          break;
        default:  // indeterminate: the rest of the data
          len = data.size() - pos;
          // Keeps the header empty, so that Packet::write gives the packet a definite length and
          // other packets can follow it.
          partial_used = true;
      }
      if (!partial_used) p.header.assign(data.begin() + start, data.begin() + pos);
      if (!need(len)) return malformed("packet body runs past the end of the data");
      p.body.assign(data.begin() + pos, data.begin() + pos + len);
      pos += len;
    }
    if (p.tag == 0) return malformed("packet with reserved tag 0");
    if (partial_used) p.header.clear();
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace avelin::pgp
