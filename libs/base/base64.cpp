/*
 * Turns bytes into base64 text and back, three bytes to four characters. Encoding sizes the output
 * once and writes through a pointer; decoding looks characters up in a table built at compile time
 * and gives up at the first bad one.
 */
#include "base/base64.hpp"

#include <array>
#include <cstdint>

namespace avelin::base64 {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  // -1 marks bytes outside the alphabet, '=' among them.
  for (auto& v : t)
    v = -1;
  for (int i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();
}  // namespace

void encode_to(std::string& out, std::string_view in) {
  const size_t at = out.size();
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.resize(at + (in.size() + 2) / 3 * 4);
  char* o = out.data() + at;
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16 | static_cast<uint8_t>(in[i + 1]) << 8 |
                 static_cast<uint8_t>(in[i + 2]);
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  // A lone "M" (77) gives indexes 19 and 16, so "TQ==".
  if (size_t rest = in.size() - i; rest) {
    uint32_t v =
        static_cast<uint8_t>(in[i]) << 16 | (rest == 2 ? static_cast<uint8_t>(in[i + 1]) << 8 : 0);
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
}

std::string encode(std::string_view in) {
  std::string out;
  encode_to(out, in);
  return out;
}

std::optional<std::string> decode(std::string_view in, Padding padding) {
  // Declared at this level because `in` may view it until the end.
  std::string padded;
  if (padding == Padding::Optional && in.size() % 4) {
    // One leftover character holds six bits, too few for a byte.
    if (in.size() % 4 == 1) return std::nullopt;
    padded.assign(in);
    padded.append(4 - in.size() % 4, '=');
    in = padded;
  }
  if (in.size() % 4) return std::nullopt;
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = in[i + k];
      // '=' counts only in the last two places of the last group; elsewhere the table refuses it.
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad) return std::nullopt;  // data after padding
      v[k] = kTable[static_cast<unsigned char>(c)];
      if (v[k] < 0) return std::nullopt;
    }
    // Bits that padding drops must be zero, so that each text has one decoding.
    if (padding == Padding::Required &&
        ((pad == 1 && (v[2] & 3)) || (pad == 2 && (v[1] & 15))))
      return std::nullopt;
    // "TQ==" gives 19 << 18 | 16 << 12 = 0x4D0000; with pad 2 only the top byte is kept.
    uint32_t n = static_cast<uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(n & 0xff);
  }
  return out;
}

}  // namespace avelin::base64
