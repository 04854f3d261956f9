// Compressed data packets: ZIP (raw deflate), ZLIB and BZip2 read with an output bound,
// ZLIB written.
#include <bzlib.h>
#include <fmt/format.h>
#include <zlib.h>

#include "pgp/message.hpp"
#include "pgp/packet.hpp"

namespace avelin::pgp {

namespace {

constexpr size_t kStep = 64 * 1024;

// Setting up a zlib stream allocates and clears a few hundred KiB, several times the work
// of a short message; each thread keeps one stream of each kind and resets it instead.
struct Inflater {
  z_stream zs{};
  bool ready = inflateInit2(&zs, 15) == Z_OK;
  ~Inflater() {
    if (ready) inflateEnd(&zs);
  }
};

struct Deflater {
  z_stream zs{};
  bool ready = deflateInit(&zs, 6) == Z_OK;
  ~Deflater() {
    if (ready) deflateEnd(&zs);
  }
};

z_stream* inflater(int window_bits) {
  thread_local Inflater i;
  if (!i.ready || inflateReset2(&i.zs, window_bits) != Z_OK) return nullptr;
  return &i.zs;
}

z_stream* deflater() {
  thread_local Deflater d;
  if (!d.ready || deflateReset(&d.zs) != Z_OK) return nullptr;
  return &d.zs;
}

Result<Bytes> inflate_data(ByteView in, int window_bits, size_t max_out) {
  z_stream* z = inflater(window_bits);
  if (!z) return fail(Errc::Crypto, "zlib init failed");
  z_stream& zs = *z;
  Bytes out;
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (out.size() >= max_out + 1) break;
    size_t old = out.size();
    out.resize(old + kStep);
    zs.next_out = out.data() + old;
    zs.avail_out = kStep;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.resize(old + (kStep - zs.avail_out));
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // input ended without a stream end
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
      return fail(Errc::Malformed, "corrupt compressed data");
  }
  if (out.size() > max_out) return fail(Errc::TooLarge, "decompressed data too large");
  // GnuPG's ZIP streams may lack the final block marker; what was inflated is kept.
  return out;
}

Result<Bytes> bunzip(ByteView in, size_t max_out) {
  bz_stream bs{};
  if (BZ2_bzDecompressInit(&bs, 0, 0) != BZ_OK) return fail(Errc::Crypto, "bzip2 init failed");
  Bytes out;
  bs.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
  bs.avail_in = static_cast<unsigned>(in.size());
  int rc = BZ_OK;
  while (rc != BZ_STREAM_END) {
    if (out.size() >= max_out + 1) break;
    size_t old = out.size();
    out.resize(old + kStep);
    bs.next_out = reinterpret_cast<char*>(out.data() + old);
    bs.avail_out = kStep;
    rc = BZ2_bzDecompress(&bs);
    out.resize(old + (kStep - bs.avail_out));
    if (rc != BZ_OK && rc != BZ_STREAM_END) {
      BZ2_bzDecompressEnd(&bs);
      return fail(Errc::Malformed, "corrupt bzip2 data");
    }
    if (rc == BZ_OK && bs.avail_in == 0 && bs.avail_out != 0) break;
  }
  BZ2_bzDecompressEnd(&bs);
  if (out.size() > max_out) return fail(Errc::TooLarge, "decompressed data too large");
  return out;
}

}  // namespace

Result<Bytes> decompress(ByteView body, size_t max_out) {
  if (body.empty()) return malformed("empty compressed data packet");
  ByteView data = body.subspan(1);
  switch (static_cast<CompressionAlgo>(body[0])) {
    case CompressionAlgo::Uncompressed:
      if (data.size() > max_out) return fail(Errc::TooLarge, "decompressed data too large");
      return Bytes(data.begin(), data.end());
    case CompressionAlgo::Zip:
      return inflate_data(data, -15, max_out);
    case CompressionAlgo::Zlib:
      return inflate_data(data, 15, max_out);
    case CompressionAlgo::Bzip2:
      return bunzip(data, max_out);
  }
  return unsupported(fmt::format("unsupported compression algorithm {}", body[0]));
}

Result<Bytes> compress_zlib(ByteView data) {
  z_stream* zs = deflater();
  if (!zs) return fail(Errc::Crypto, "zlib init failed");
  Bytes out(deflateBound(zs, static_cast<uLong>(data.size())) + 1);
  out[0] = static_cast<uint8_t>(CompressionAlgo::Zlib);
  zs->next_in = const_cast<Bytef*>(data.data());
  zs->avail_in = static_cast<uInt>(data.size());
  zs->next_out = out.data() + 1;
  zs->avail_out = static_cast<uInt>(out.size() - 1);
  if (deflate(zs, Z_FINISH) != Z_STREAM_END) return fail(Errc::Crypto, "zlib compression failed");
  out.resize(out.size() - zs->avail_out);
  return out;
}

}  // namespace avelin::pgp
