/*
 * Converts between binary OpenPGP data and its text armour. Reading goes line by line through
 * views into the caller's text: dearmor finds the BEGIN line, maps its label to a kind, collects
 * the headers, gathers the base64 up to the END line and only then decodes it and compares the
 * checksum. Writing runs the other way in one pass, and both directions share the same CRC-24.
 */
#include "pgp/armor.hpp"

#include <fmt/format.h>

#include <array>

#include "base/base64.hpp"

namespace avelin::pgp {

namespace {

// Used for both the BEGIN and the END line, so the two agree. Kinds without a case of their own
// are written as a plain message.
std::string_view label_of(ArmorKind kind) {
  switch (kind) {
    case ArmorKind::Message:
      return "PGP MESSAGE";
    case ArmorKind::ArmoredFile:
      return "PGP ARMORED FILE";
    case ArmorKind::PublicKey:
      return "PGP PUBLIC KEY BLOCK";
    case ArmorKind::PrivateKey:
      return "PGP PRIVATE KEY BLOCK";
    case ArmorKind::Signature:
      return "PGP SIGNATURE";
    default:
      return "PGP MESSAGE";
  }
}

// Labels must match exactly, but for the multi-part form, where the part numbers vary. What
// matches nothing becomes Other, which dearmor refuses.
ArmorKind kind_of(std::string_view label) {
  if (label == "PGP MESSAGE") return ArmorKind::Message;
  if (label.starts_with("PGP MESSAGE, PART ")) return ArmorKind::MessagePart;
  if (label == "PGP ARMORED FILE") return ArmorKind::ArmoredFile;
  if (label == "PGP PUBLIC KEY BLOCK") return ArmorKind::PublicKey;
  if (label == "PGP PRIVATE KEY BLOCK") return ArmorKind::PrivateKey;
  if (label == "PGP SIGNATURE") return ArmorKind::Signature;
  if (label == "PGP SIGNED MESSAGE") return ArmorKind::CleartextSigned;
  if (label == "RSA PRIVATE KEY" || label == "RSA PUBLIC KEY" || label == "EC PRIVATE KEY" ||
      label == "DSA PRIVATE KEY")
    return ArmorKind::Pkcs1;
  if (label == "PRIVATE KEY" || label == "ENCRYPTED PRIVATE KEY" || label == "PUBLIC KEY")
    return ArmorKind::Pkcs8;
  if (label == "OPENSSH PRIVATE KEY") return ArmorKind::OpenSsh;
  return ArmorKind::Other;
}

// A '\r' is dropped only at the end, where a CRLF line ending leaves it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  return s;
}

// Splits off the next line (without its line ending).
bool next_line(std::string_view& text, std::string_view& line) {
  // False means the text is used up, not that the line is empty: "a\n\nb" gives "a", "" and "b",
  // and a final newline adds no further line.
  if (text.empty()) return false;
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos) {
    line = text;
    text = {};
  } else {
    line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
  }
  return true;
}

// Gives -1 for '=' as well, so a caller that accepts padding must test for it itself.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// A test of the characters only, for telling data from a header line; '=' passes at any position,
// and b64_decode has the final word.
bool is_b64_line(std::string_view l) {
  if (l.empty()) return false;
  for (char c : l)
    if (b64_value(c) < 0 && c != '=') return false;
  return true;
}

Result<Bytes> b64_decode(std::string_view s) {
  std::string flat;
  flat.reserve(s.size());
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') flat += c;
  auto d = base64::decode(flat, base64::Padding::Optional);
  if (!d) return fail(Errc::Malformed, "invalid base64 in armour");
  return Bytes(d->begin(), d->end());
}

void b64_encode(std::string& out, ByteView d) {
  out += base64::encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

}  // namespace

std::string_view armor_kind_name(ArmorKind kind) {
  switch (kind) {
    case ArmorKind::Message:
      return "message";
    case ArmorKind::MessagePart:
      return "multi-part message";
    case ArmorKind::ArmoredFile:
      return "armored file";
    case ArmorKind::PublicKey:
      return "public key block";
    case ArmorKind::PrivateKey:
      return "private key block";
    case ArmorKind::Signature:
      return "signature";
    case ArmorKind::CleartextSigned:
      return "cleartext-signed message";
    case ArmorKind::Pkcs1:
      return "PKCS#1 key";
    case ArmorKind::Pkcs8:
      return "PKCS#8 key";
    case ArmorKind::OpenSsh:
      return "OpenSSH private key";
    case ArmorKind::Other:
      return "unknown armour";
  }
  return "unknown armour";
}

namespace {

// Eight bytes a step (slice-by-8) rather than a bit: the checksum of a large armoured message
// took as long as its base64. The register holds the 24 bits at its top, so that the tables
// are those of a 32-bit CRC; t[k][b] is byte b followed by k zero bytes.
struct Crc24Tables {
  // Computed at compile time, 8 KiB in all.
  std::array<std::array<uint32_t, 256>, 8> t{};
  constexpr Crc24Tables() {
    for (uint32_t b = 0; b < 256; ++b) {
      uint32_t r = b << 24;
      // The polynomial is shifted up by 8 like the register. For b = 1, seven shifts bring the bit
      // to the top and the eighth drops it and folds the polynomial in, so t[0][1] is 0x864CFB00.
      for (int i = 0; i < 8; ++i) r = (r & 0x80000000u) ? (r << 1) ^ 0x864CFB00u : r << 1;
      t[0][b] = r;
    }
    // Each table extends the one before by a zero byte: shift the register by 8 and fold back the
    // byte that falls out.
    for (size_t k = 1; k < 8; ++k)
      for (size_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] << 8) ^ t[0][t[k - 1][b] >> 24];
  }
};
constexpr Crc24Tables kCrc24;

}  // namespace

uint32_t crc24(ByteView data) {
  const auto& t = kCrc24.t;
  uint32_t crc = 0xB704CEu << 8;
  const uint8_t* p = data.data();
  size_t n = data.size();
  for (; n >= 8; p += 8, n -= 8) {
    // The register is mixed into the first four bytes. Byte 0 still has seven bytes after it in
    // this step, so it is looked up in t[7], and byte 7 in t[0].
    const uint32_t x = crc ^ (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 |
                              uint32_t{p[2]} << 8 | p[3]);
    crc = t[7][x >> 24] ^ t[6][(x >> 16) & 0xFF] ^ t[5][(x >> 8) & 0xFF] ^ t[4][x & 0xFF] ^
          t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; n > 0; ++p, --n) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p];
  // Back down to 24 bits; empty input gives the start value, 0xB704CE.
  return crc >> 8;
}

Result<Armored> dearmor(std::string_view text, size_t limit) {
  if (text.size() > limit) return fail(Errc::TooLarge, "input too large");
  Armored a;
  std::string_view line;
  // The BEGIN line; anything before it is ignored.
  bool found = false;
  while (next_line(text, line)) {
    std::string_view l = trim(line);
    // 11 characters of prefix and 5 closing dashes make 16. Requiring more keeps the label from
    // being empty and the length below from wrapping.
    if (l.starts_with("-----BEGIN ") && l.ends_with("-----") && l.size() > 16) {
      // "-----BEGIN PGP MESSAGE-----" has 27 characters, so the label is the 11 from position 11.
      a.label = std::string(l.substr(11, l.size() - 16));
      found = true;
      break;
    }
  }
  if (!found) return fail(Errc::NoArmor, "no armour header line found");
  a.kind = kind_of(a.label);
  switch (a.kind) {
    case ArmorKind::CleartextSigned:
    case ArmorKind::Pkcs1:
    case ArmorKind::Pkcs8:
    case ArmorKind::OpenSsh:
    case ArmorKind::Other:
      return fail(Errc::Unsupported, fmt::format("unsupported armour kind: {} ({})",
                                                 armor_kind_name(a.kind), a.label));
    default:
      break;
  }
  // Header lines up to the empty line. A block whose header section is missing entirely
  // (the empty line dropped in transit) starts with base64 at once.
  std::string_view body_start = text;
  bool headers_done = false;
  while (!headers_done) {
    // Kept so that a line which turns out to be data can be given back to the body loop.
    std::string_view before = text;
    if (!next_line(text, line)) return fail(Errc::Malformed, "armour ends before its data");
    std::string_view l = trim(line);
    if (l.empty()) {
      headers_done = true;
      body_start = text;
      break;
    }
    // Tried before the base64 test, and without risk to data lines, since ':' is not a base64
    // character.
    size_t colon = l.find(": ");
    if (colon != std::string_view::npos && colon > 0) {
      a.headers.emplace_back(std::string(l.substr(0, colon)),
                             std::string(trim(l.substr(colon + 2))));
      continue;
    }
    // An END line straight after BEGIN is also given back, so that the body loop sees it and the
    // block yields empty data.
    if (is_b64_line(l) || l.starts_with("-----END")) {
      body_start = before;
      text = before;
      headers_done = true;
      break;
    }
    return fail(Errc::Malformed, "invalid armour header line");
  }
  text = body_start;
  std::string b64;
  std::string_view checksum;
  bool ended = false;
  while (next_line(text, line)) {
    std::string_view l = trim(line);
    if (l.starts_with("-----END")) {
      ended = true;
      break;
    }
    if (l.empty()) continue;
    // A line of '=' and four characters is the checksum: four base64 characters hold exactly the
    // three CRC bytes.
    if (l.size() == 5 && l[0] == '=') {
      checksum = l.substr(1);
      continue;
    }
    // The checksum may also stand at the end of the last data line.
    if (l.size() > 5 && l[l.size() - 5] == '=' && l[l.size() - 6] != '=' &&
        b64_value(l[l.size() - 4]) >= 0 && l.size() % 4 == 1) {
      // Whole base64 groups make a length divisible by four, so a remainder of 1 betrays the extra
      // '='. "AAAA=abcd" has 9 characters: the data is "AAAA" and the checksum "abcd".
      b64.append(l.substr(0, l.size() - 5));
      checksum = l.substr(l.size() - 4);
      continue;
    }
    b64.append(l);
  }
  if (!ended) return fail(Errc::Malformed, "armour has no END line");
  AV_TRY(a.data, b64_decode(b64));
  // A checksum that does not decode to three bytes counts as present but not ok, the same as a
  // wrong one; the data is returned either way.
  if (!checksum.empty()) {
    a.checksum_present = true;
    auto c = b64_decode(checksum);
    if (c && c->size() == 3) {
      uint32_t want = uint32_t{(*c)[0]} << 16 | uint32_t{(*c)[1]} << 8 | (*c)[2];
      a.checksum_ok = want == crc24(a.data);
    }
  }
  return a;
}

// Foreign and cleartext-signed kinds already fail inside dearmor with Unsupported, so
// WrongArmorKind is left for kinds that can be read but were not asked for.
Result<Armored> dearmor_expect(std::string_view text, std::initializer_list<ArmorKind> kinds,
                               size_t limit) {
  AV_TRY(Armored a, dearmor(text, limit));
  for (ArmorKind k : kinds)
    if (a.kind == k) return a;
  return fail(Errc::WrongArmorKind,
              fmt::format("unexpected armour kind: {}", armor_kind_name(a.kind)));
}

std::string armor(ArmorKind kind, ByteView data) {
  std::string out;
  // Four characters for three bytes, a newline for every 48 bytes, and 100 for the BEGIN, checksum
  // and END lines.
  out.reserve(data.size() * 4 / 3 + data.size() / 48 + 100);
  out += "-----BEGIN ";
  out += label_of(kind);
  out += "-----\n\n";
  // The chunk must stay a multiple of 3, since each is encoded on its own: 48 bytes make 64
  // characters without padding, so '=' can appear only on the last data line. Empty data writes no
  // data line at all, but still a checksum.
  for (size_t i = 0; i < data.size(); i += 48) {
    b64_encode(out, data.subspan(i, std::min<size_t>(48, data.size() - i)));
    out += '\n';
  }
  uint32_t c = crc24(data);
  // High byte first, the order in which dearmor puts them together again.
  std::array<uint8_t, 3> cb{static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                            static_cast<uint8_t>(c)};
  out += '=';
  b64_encode(out, cb);
  out += "\n-----END ";
  out += label_of(kind);
  out += "-----\n";
  return out;
}

}  // namespace avelin::pgp
