// Compressed data packets: ZIP (raw deflate), ZLIB and BZip2 read with an output bound,
// ZLIB written.
#include <bzlib.h>
#include <fmt/format.h>
#include <zlib.h>

#include <cstring>
#include <memory>

#include "pgp/layers.hpp"
#include "pgp/message.hpp"
#include "pgp/packet.hpp"

namespace avelin::pgp {

namespace {

// The step by which the one-shot decompressors grow their output, and also the size of
// Deflater::out, which DeflateLayer relies on when it sets avail_out.
constexpr size_t kStep = 64 * 1024;

// Setting up a zlib stream allocates and clears a few hundred KiB, several times the work
// of a short message; each thread keeps one stream of each kind and resets it instead.
struct Inflater {
  z_stream zs{};
  // Must stay below zs, which has to be zeroed before zlib sees it. The window size given here is
  // only a start: inflater() sets the real one at each use.
  bool ready = inflateInit2(&zs, 15) == Z_OK;
  ~Inflater() {
    if (ready) inflateEnd(&zs);
  }
};

struct Deflater {
  // Members are initialised in the order of their declaration, so zs is cleared before deflateInit
  // runs on it; moving ready above zs would undo that.
  explicit Deflater(int level) : ready(deflateInit(&zs, level) == Z_OK) {}
  ~Deflater() {
    if (ready) deflateEnd(&zs);
  }
  z_stream zs{};
  bool ready;
  // The output buffer of the layer on this stream, kept with it for the same reason: freed
  // after each message, its memory often went back to the system on a thread with an arena
  // of its own and was faulted in again for the next.
  std::unique_ptr<uint8_t[]> out;
};

// Returns the thread's one stream, reset for a new input. The next call on the same thread resets
// it again, so a caller must be done with it by then; inflate_data runs to its end in one go.
z_stream* inflater(int window_bits) {
  thread_local Inflater i;
  if (!i.ready || inflateReset2(&i.zs, window_bits) != Z_OK) return nullptr;
  return &i.zs;
}

// Shared by compress_zlib and DeflateLayer: a call resets the stream whoever used it last, so a
// layer has to be finished before its thread asks for another or calls compress_zlib.
Deflater* deflater() {
  thread_local Deflater d(6);
  if (!d.ready || deflateReset(&d.zs) != Z_OK) return nullptr;
  // Left uninitialised, since only bytes deflate has written are read from it.
  if (!d.out) d.out = std::make_unique_for_overwrite<uint8_t[]>(kStep);
  return &d;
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
    // Checked between steps, so the output can pass the bound by at most one kStep before the loop
    // stops. With max_out = 100 a first step may yield 65536 bytes, which the check after the loop
    // refuses; exactly 100 bytes pass.
    if (out.size() >= max_out + 1) break;
    size_t old = out.size();
    out.resize(old + kStep);
    zs.next_out = out.data() + old;
    zs.avail_out = kStep;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.resize(old + (kStep - zs.avail_out));
    // Z_OK with no input left is not yet the end, as output may still be waiting for room; only a
    // round that makes no progress is.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // input ended without a stream end
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
      return fail(Errc::Malformed, "corrupt compressed data");
  }
  if (out.size() > max_out) return fail(Errc::TooLarge, "decompressed data too large");
  // GnuPG's ZIP streams may lack the final block marker; what was inflated is kept.
  return out;
}

// Unlike the zlib streams, the bzip2 state is made anew for each call, so every way out after the
// init has to end it.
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
    // bzip2 reports BZ_OK even when it can do nothing for lack of input. Spare output room with no
    // input left is the sign of a truncated stream; without this test the loop would never end.
    // What was unpacked so far is kept.
    if (rc == BZ_OK && bs.avail_in == 0 && bs.avail_out != 0) break;
  }
  BZ2_bzDecompressEnd(&bs);
  if (out.size() > max_out) return fail(Errc::TooLarge, "decompressed data too large");
  return out;
}

}  // namespace

// The first byte names the algorithm and the rest is its data. The bound applies to the unpacked
// size, also for data stored as it is.
Result<Bytes> decompress(ByteView body, size_t max_out) {
  if (body.empty()) return malformed("empty compressed data packet");
  ByteView data = body.subspan(1);
  switch (static_cast<CompressionAlgo>(body[0])) {
    case CompressionAlgo::Uncompressed:
      if (data.size() > max_out) return fail(Errc::TooLarge, "decompressed data too large");
      return Bytes(data.begin(), data.end());
    case CompressionAlgo::Zip:
      // Negative window bits mean raw deflate, without the zlib header and checksum that the 15
      // below expects.
      return inflate_data(data, -15, max_out);
    case CompressionAlgo::Zlib:
      return inflate_data(data, 15, max_out);
    case CompressionAlgo::Bzip2:
      return bunzip(data, max_out);
  }
  return unsupported(fmt::format("unsupported compression algorithm {}", body[0]));
}

Result<Bytes> compress_zlib(ByteView data) {
  Deflater* d = deflater();
  if (!d) return fail(Errc::Crypto, "zlib init failed");
  z_stream* zs = &d->zs;
  // deflateBound is the worst case for this input, so a single call with Z_FINISH can complete;
  // the extra byte holds the algorithm id.
  Bytes out(deflateBound(zs, static_cast<uLong>(data.size())) + 1);
  out[0] = static_cast<uint8_t>(CompressionAlgo::Zlib);
  zs->next_in = const_cast<Bytef*>(data.data());
  zs->avail_in = static_cast<uInt>(data.size());
  zs->next_out = out.data() + 1;
  zs->avail_out = static_cast<uInt>(out.size() - 1);
  if (deflate(zs, Z_FINISH) != Z_STREAM_END) return fail(Errc::Crypto, "zlib compression failed");
  // Drops what deflate left unused: of 1014 bytes with 900 to spare, 114 remain, the id and 113
  // bytes of zlib data.
  out.resize(out.size() - zs->avail_out);
  return out;
}

namespace {

// Compresses what is written to it into a packet, piece by piece. It borrows the thread's
// Deflater, both stream and buffer, and so neither ends nor frees them.
class DeflateLayer : public Layer {
 public:
  DeflateLayer(Writer& out, Deflater* d)
      : packet_(out, Tag::Compressed), zs_(&d->zs), out_(d->out.get()) {}
  // Has to run before the first write, since the algorithm id precedes the zlib data;
  // deflate_layer does so before it hands the layer out.
  Result<void> start() {
    uint8_t algo = static_cast<uint8_t>(CompressionAlgo::Zlib);
    return packet_.write(ByteView(&algo, 1));
  }
  Result<void> write(ByteView data) override { return run(data, Z_NO_FLUSH); }
  Result<void> finish() override {
    // Deflate holds data back, so its tail must reach the packet before the packet is closed.
    AV_CHECK(run({}, Z_FINISH));
    return packet_.finish();
  }

 private:
  Result<void> run(ByteView data, int flush) {
    zs_->next_in = const_cast<Bytef*>(data.data());
    zs_->avail_in = static_cast<uInt>(data.size());
    while (true) {
      zs_->next_out = out_;
      zs_->avail_out = kStep;
      int rc = deflate(zs_, flush);
      // Z_BUF_ERROR is no failure here: it comes when the previous round filled the buffer exactly
      // and nothing was left over. The round then yields no bytes and the test below ends the
      // loop.
      if (rc == Z_STREAM_ERROR) return fail(Errc::Crypto, "zlib compression failed");
      size_t n = kStep - zs_->avail_out;
      if (n) AV_CHECK(packet_.write(ByteView(out_, n)));
      // A full output buffer may hide more pending output, so a plain write ends only when the
      // input is used up and room is left; a finish goes on until zlib reports the end of the
      // stream.
      if (flush == Z_FINISH ? rc == Z_STREAM_END : zs_->avail_in == 0 && zs_->avail_out != 0)
        return ok();
    }
  }

  PacketWriter packet_;
  z_stream* zs_;
  uint8_t* out_;  // kStep bytes
};

// Unpacks on demand from another source. It owns its decompressor state, apart from the per-thread
// streams, so it can stay open between reads while those are used for something else.
class InflateSource : public Source {
 public:
  InflateSource(Source& body, CompressionAlgo algo, size_t max_out, size_t& produced)
      : body_(body), algo_(algo), max_out_(max_out), produced_(produced) {}
  ~InflateSource() override {
    if (algo_ == CompressionAlgo::Bzip2) {
      if (ready_) BZ2_bzDecompressEnd(&bs_);
    } else if (ready_) {
      // For uncompressed data zs_ was never set up and is still zero; inflateEnd then returns an
      // error and frees nothing.
      inflateEnd(&zs_);
    }
  }
  Result<void> init() {
    if (algo_ == CompressionAlgo::Bzip2)
      ready_ = BZ2_bzDecompressInit(&bs_, 0, 0) == BZ_OK;
    else if (algo_ != CompressionAlgo::Uncompressed)
      ready_ = inflateInit2(&zs_, algo_ == CompressionAlgo::Zip ? -15 : 15) == Z_OK;
    else
      ready_ = true;
    if (!ready_) return fail(Errc::Crypto, "decompression init failed");
    return ok();
  }

  // Returns 0 only at the end of the data or for an empty buffer. A decompressor may take input
  // without giving output, so the loop goes on until there is a byte to return.
  Result<size_t> read(std::span<uint8_t> out) override {
    if (done_ || out.empty()) return size_t{0};
    // One byte beyond the bound is asked for, to tell "exactly at the bound" from "beyond".
    size_t room = max_out_ + 1 - std::min(produced_, max_out_ + 1);
    // With a bound of 100 and 100 bytes produced, room is 1: a further byte makes 101 and fails,
    // while the end of the stream gives 0 and passes. Past the bound room is 0, and the minimum of
    // 1 keeps the buffer from being empty.
    out = out.first(std::min(out.size(), std::max<size_t>(room, 1)));
    size_t n = 0;
    while (n == 0 && !done_) {
      // Refills only when all input is consumed, as the read overwrites the buffer from its start.
      // Once the body has ended, step() still runs without input to drain what the decompressor
      // holds.
      if (in_pos_ == in_len_ && !in_end_) {
        AV_TRY(in_len_, body_.read(in_));
        in_pos_ = 0;
        in_end_ = in_len_ == 0;
      }
      AV_TRY(n, step(out));
    }
    produced_ += n;
    if (produced_ > max_out_) return fail(Errc::TooLarge, "decompressed data too large");
    return n;
  }

 private:
  // One round of the decompressor over the buffered input. A result of 0 without done_ means that
  // it needs more input.
  Result<size_t> step(std::span<uint8_t> out) {
    size_t avail = in_len_ - in_pos_;
    switch (algo_) {
      case CompressionAlgo::Uncompressed: {
        size_t n = std::min(avail, out.size());
        std::memcpy(out.data(), in_ + in_pos_, n);
        in_pos_ += n;
        if (in_end_ && n == 0) done_ = true;
        return n;
      }
      case CompressionAlgo::Bzip2: {
        bs_.next_in = reinterpret_cast<char*>(in_ + in_pos_);
        bs_.avail_in = static_cast<unsigned>(avail);
        bs_.next_out = reinterpret_cast<char*>(out.data());
        bs_.avail_out = static_cast<unsigned>(out.size());
        int rc = BZ2_bzDecompress(&bs_);
        // The library counts avail_in down, so what remains of it gives the new position.
        in_pos_ = in_len_ - bs_.avail_in;
        size_t n = out.size() - bs_.avail_out;
        if (rc != BZ_OK && rc != BZ_STREAM_END) return fail(Errc::Malformed, "corrupt bzip2 data");
        // Ends at the stream's own end mark, or when the body is over and nothing more comes out,
        // so a cut-off stream keeps what was unpacked.
        if (rc == BZ_STREAM_END || (in_end_ && n == 0)) done_ = true;
        return n;
      }
      default: {
        zs_.next_in = in_ + in_pos_;
        zs_.avail_in = static_cast<uInt>(avail);
        zs_.next_out = out.data();
        zs_.avail_out = static_cast<uInt>(out.size());
        int rc = inflate(&zs_, Z_NO_FLUSH);
        in_pos_ = in_len_ - zs_.avail_in;
        size_t n = out.size() - zs_.avail_out;
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
          return fail(Errc::Malformed, "corrupt compressed data");
        // GnuPG's ZIP streams may lack the final block marker; what was inflated is kept.
        if (rc == Z_STREAM_END || (in_end_ && n == 0)) done_ = true;
        return n;
      }
    }
  }

  Source& body_;
  CompressionAlgo algo_;
  size_t max_out_;
  // The caller's counter, which must outlive this source. It is added to and not reset here, so a
  // count that starts above zero uses up part of the bound.
  size_t& produced_;
  bool ready_ = false;
  bool done_ = false;
  z_stream zs_{};
  bz_stream bs_{};
  uint8_t in_[16384];
  // The bytes from in_pos_ up to in_len_ are read but not yet consumed.
  size_t in_pos_ = 0, in_len_ = 0;
  bool in_end_ = false;
};

}  // namespace

// Tells whether compression is worth while by trying a sample at the fastest level. It has a
// stream of its own, so it does not disturb a DeflateLayer in progress on the thread. If zlib
// fails the answer is true.
bool compresses(ByteView sample) {
  thread_local Deflater quick(1);
  if (!quick.ready || deflateReset(&quick.zs) != Z_OK) return true;
  thread_local Bytes out;
  out.resize(deflateBound(&quick.zs, static_cast<uLong>(sample.size())));
  quick.zs.next_in = const_cast<Bytef*>(sample.data());
  quick.zs.avail_in = static_cast<uInt>(sample.size());
  quick.zs.next_out = out.data();
  quick.zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&quick.zs, Z_FINISH) != Z_STREAM_END) return true;
  // The saving must exceed a sixteenth: 1600 bytes have to shrink below 1500. An empty sample
  // gives false.
  return quick.zs.total_out < sample.size() - sample.size() / 16;
}

Result<std::unique_ptr<Layer>> deflate_layer(Writer& out) {
  Deflater* d = deflater();
  if (!d) return fail(Errc::Crypto, "zlib init failed");
  auto layer = std::make_unique<DeflateLayer>(out, d);
  AV_CHECK(layer->start());
  return std::unique_ptr<Layer>(std::move(layer));
}

// Takes the algorithm id off the body and leaves the rest to the returned source, which keeps a
// reference to the body.
Result<std::unique_ptr<Source>> inflate_source(Source& body, size_t max_out, size_t& produced) {
  uint8_t algo = 0;
  AV_TRY(size_t got, body.read(std::span(&algo, 1)));
  if (got == 0) return malformed("empty compressed data packet");
  // Checked before the cast, because step() treats any id other than Uncompressed and Bzip2 as
  // deflate data.
  if (algo > static_cast<uint8_t>(CompressionAlgo::Bzip2))
    return unsupported(fmt::format("unsupported compression algorithm {}", algo));
  auto s =
      std::make_unique<InflateSource>(body, static_cast<CompressionAlgo>(algo), max_out, produced);
  AV_CHECK(s->init());
  return std::unique_ptr<Source>(std::move(s));
}

}  // namespace avelin::pgp
