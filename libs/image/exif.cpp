// Finding the EXIF block in JPEG, PNG and WebP containers and reading the orientation tag
// from its TIFF structure. Every read is bounds-checked; a cut-short block is read as far
// as it goes.
#include <cstring>

#include "image/image.hpp"

namespace avelin::image {

namespace {

using Bytes = std::span<const uint8_t>;

uint32_t be16(const uint8_t* p) {
  return uint32_t(p[0]) << 8 | p[1];
}
uint32_t be32(const uint8_t* p) {
  return be16(p) << 16 | be16(p + 2);
}
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool starts_with(Bytes d, std::string_view s) {
  return d.size() >= s.size() && std::memcmp(d.data(), s.data(), s.size()) == 0;
}

// The prefix is optional here: a PNG or WebP block may start directly with the TIFF header, and is
// then returned unchanged.
Bytes strip_exif_prefix(Bytes b) {
  static constexpr std::string_view kPrefix("Exif\0\0", 6);
  return starts_with(b, kPrefix) ? b.subspan(kPrefix.size()) : b;
}

std::optional<Bytes> jpeg_exif(Bytes d) {
  size_t pos = 2;  // after SOI
  while (pos + 4 <= d.size()) {
    if (d[pos] != 0xFF) return std::nullopt;
    uint8_t marker = d[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    // These markers stand alone with no length field, so only their two bytes are skipped; reading
    // a length here would jump to a wrong place.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // image data: no more metadata
    size_t len = be16(&d[pos + 2]);
    // The length counts its own two bytes, so a smaller value is malformed and would make len - 2
    // wrap below.
    if (len < 2) return std::nullopt;
    Bytes payload = d.subspan(pos + 4, std::min(len - 2, d.size() - pos - 4));
    // APP1 segments also carry other data such as XMP, so the marker alone is not enough.
    if (marker == 0xE1 && starts_with(payload, std::string_view("Exif\0\0", 6)))
      return payload.subspan(6);
    // With len 16 the payload is 14 bytes and the next marker lies 18 bytes on.
    pos += 2 + len;
  }
  return std::nullopt;
}

std::optional<Bytes> png_exif(Bytes d) {
  size_t pos = 8;
  while (pos + 8 <= d.size()) {
    size_t len = be32(&d[pos]);
    Bytes type = d.subspan(pos + 4, 4);
    Bytes data = d.subspan(pos + 8, std::min<size_t>(len, d.size() - pos - 8));
    if (std::memcmp(type.data(), "eXIf", 4) == 0) return strip_exif_prefix(data);
    if (std::memcmp(type.data(), "IEND", 4) == 0) break;
    if (len > d.size()) break;
    // The 12 covers the length, type and trailing CRC, four bytes each, which the chunk length
    // leaves out.
    pos += 12 + len;
  }
  return std::nullopt;
}

std::optional<Bytes> webp_exif(Bytes d) {
  size_t pos = 12;
  while (pos + 8 <= d.size()) {
    size_t len = le32(&d[pos + 4]);
    Bytes data = d.subspan(pos + 8, std::min<size_t>(len, d.size() - pos - 8));
    if (std::memcmp(&d[pos], "EXIF", 4) == 0) return strip_exif_prefix(data);
    if (len > d.size()) break;
    // RIFF chunks are padded to an even size that the length does not show: len 5 advances by 14,
    // not 13.
    pos += 8 + len + (len & 1);
  }
  return std::nullopt;
}

// IFD0 of a TIFF structure: the orientation tag, if present.
std::optional<Exif> parse_tiff(Bytes t) {
  if (t.size() < 8) return std::nullopt;
  bool little;
  if (t[0] == 'I' && t[1] == 'I')
    little = true;
  else if (t[0] == 'M' && t[1] == 'M')
    little = false;
  else
    return std::nullopt;
  // u16 and u32 do not check bounds themselves; each use relies on a size test made before it.
  auto u16 = [&](size_t off) -> uint32_t {
    return little ? uint32_t(t[off]) | uint32_t(t[off + 1]) << 8 : be16(&t[off]);
  };
  auto u32 = [&](size_t off) -> uint32_t { return little ? le32(&t[off]) : be32(&t[off]); };
  if (u16(2) != 42) return std::nullopt;
  Exif exif;
  size_t ifd = u32(4);
  // From here on the header is valid, so a missing directory or tag gives an Exif without
  // orientation rather than no result.
  if (ifd + 2 > t.size()) return exif;
  size_t count = u16(ifd);
  for (size_t i = 0; i < count; ++i) {
    size_t e = ifd + 2 + 12 * i;
    if (e + 12 > t.size()) break;
    if (u16(e) != 0x0112) continue;
    ExifOrientation o;
    uint32_t type = u16(e + 2), n = u32(e + 4);
    // Values of up to four bytes sit in the entry itself.
    if (n >= 1) {
      // A short value fills the first two bytes of the four-byte field. Reading all four in a
      // big-endian block would turn 6 into 0x60000.
      if (type == 3)
        o.value = u16(e + 8);
      else if (type == 4)
        o.value = u32(e + 8);
      else if (type == 1)
        o.value = t[e + 8];
    }
    exif.orientation = o;
    break;
  }
  return exif;
}

}  // namespace

std::optional<Exif> read_exif(std::span<const uint8_t> data) {
  std::optional<Bytes> block;
  // Unrecognized data is mapped to Gif, the case that looks for no block, and so ends in nullopt.
  switch (sniff_format(data).value_or(Format::Gif)) {
    case Format::Jpeg:
      block = jpeg_exif(data);
      break;
    case Format::Png:
      block = png_exif(data);
      break;
    case Format::Webp:
      block = webp_exif(data);
      break;
    case Format::Gif:
      break;
  }
  if (!block) return std::nullopt;
  return parse_tiff(*block);
}

// The mirrored orientations 2, 4, 5 and 7 give nullopt, just like the upright 1 and values out of
// range, as a rotation alone cannot express them.
std::optional<int> rotation_for_orientation(uint32_t value) {
  switch (value) {
    case 3:
      return 180;
    case 6:
      return 90;
    case 8:
      return 270;
    default:
      return std::nullopt;
  }
}

}  // namespace avelin::image
